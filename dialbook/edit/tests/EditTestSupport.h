// Builders and the scripted alert fixture shared by the editing tests.
#pragma once

#include "addressbook/AddressBookManager.h"
#include "addressbook/GroupEntry.h"
#include "addressbook/LocalPersonalEntry.h"
#include "addressbook/PersonalEntry.h"
#include "addressbook/ServerEntry.h"
#include "foundation/UndoManager.h"
#include "ui/Alert.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace edittest {

using namespace velmora;

std::shared_ptr<ab::PersonalEntry> person(std::uint16_t id, const std::string& name, const std::string& fax,
                                          const std::string& mail = {});
std::shared_ptr<ab::GroupEntry> group(std::uint32_t catalog, std::uint16_t id, const std::string& name,
                                      std::vector<std::uint16_t> members = {});
std::shared_ptr<ab::LocalPersonalEntry> pcPerson(std::uint16_t id, const std::string& name, const std::string& fax);
std::shared_ptr<ab::ServerEntry> server(std::uint16_t id, const std::string& name, std::uint8_t type,
                                        std::uint16_t port, const std::string& password = {});

// Every manager call a dialog makes goes through the undo manager; replaying the records tells
// what changed. The fixture installs a scripted alert presenter and an undo manager that
// groups only explicitly, so that a test can count the records one Done made.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void fill(QLineEdit* field, const std::string& text);
    std::vector<std::string> alertMessages() const { return alerts->messages(); }
    std::string lastAlert() const;

    std::shared_ptr<ui::ScriptedAlertPresenter> alerts;
    ab::AddressBookManager manager;
    UndoManager undo;
};

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace edittest
