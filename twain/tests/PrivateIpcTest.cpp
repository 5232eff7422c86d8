// What a test program leaves in its own IPC namespace reaches scripts/ipc-check's report folder.
#include "PrivateIpc.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The report folder's files after a child took a namespace of its own, made `sets` semaphore
// sets there and ended.
std::string reportAfterChildLeaves(int sets) {
    velmora::testing::TempDir reports("ipc-report-");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWIPC) != 0)
            std::_Exit(3);
        ::setenv(twaintest::kIpcReportDirVariable, reports.path().c_str(), 1);
        twaintest::reportIpcLeftAtExit();
        for (int i = 0; i < sets; ++i)
            if (::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600) == -1)
                std::_Exit(4);
        std::exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::string all;
    for (const auto& file : std::filesystem::directory_iterator(reports.path())) {
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

TEST(PrivateIpc, WhatAProgramLeavesInItsNamespaceIsReported) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a namespace of one's own needs root";
    EXPECT_EQ(reportAfterChildLeaves(0), "") << "nothing left, nothing reported";
    const std::string report = reportAfterChildLeaves(2);
    std::istringstream lines(report);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("semaphores 0x", 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, 2) << report;
}

} // namespace
