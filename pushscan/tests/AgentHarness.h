// Runs the agent inside a test: a main run loop of queued work, recorded alerts and opened
// files, and the run's date fixed at 5 March 2026, 09:07:02.
#pragma once

#include "pushscan/AppDelegate.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::pushscan::testing {

inline std::tm runDate() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 2;
    return t;
}

struct AgentHarness {
    // Launches an agent with `product` as its data source's name and runs its loop to the end.
    void run(const std::string& product, const std::filesystem::path& desktop) {
        AgentServices s;
        s.schedule = [this](std::function<void()> work, std::chrono::milliseconds delay) {
            EXPECT_EQ(delay.count(), 100);
            queue.push_back(std::move(work));
        };
        s.alert = [this](const std::string& m) { alerts.push_back(m); };
        s.localize = [](const std::string& key) { return key; };
        s.open = [this](const std::filesystem::path& p) {
            opened.push_back(p);
            return true;
        };
        s.now = runDate;
        s.desktopFolder = [desktop] { return desktop; };
        s.terminate = [this] { ++terminations; };
        s.dsProductName = product;
        AppDelegate agent(std::move(s));
        agent.applicationDidFinishLaunching();
        for (int step = 0; step < 1000 && !agent.terminated() && !queue.empty(); ++step) {
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
        EXPECT_TRUE(agent.terminated());
        queue.clear();
    }

    std::deque<std::function<void()>> queue;
    std::vector<std::string> alerts;
    std::vector<std::filesystem::path> opened;
    int terminations = 0;
};

} // namespace velmora::pushscan::testing
