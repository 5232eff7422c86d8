// The server dialog: default ports, change flags, the password placeholder, port and address
// rules.
#include "EditTestSupport.h"

#include "edit/EntryEditControllers.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QTest>

namespace edittest {
namespace {

using velmora::dialbook::edit::ServerEditController;

// Checks the server dialog's rules for ports, passwords, addresses and login names, mostly by
// opening it, filling fields and calling done(). The helpers set a control and then call its
// handler, which adjusts the fields that depend on it. A refused Done leaves an alert and the name
// of the field at fault; an accepted one leaves a true response and the entry's new values. The
// port, password and address tables keep the other required fields filled, so an expected alert
// points to the value under test.
class ServerDialog : public DialogTest {
protected:
    QLineEdit* f(const char* name) { return dialog.outlet<QLineEdit>(name); }
    void chooseFTP() {
        dialog.outlet<QRadioButton>("ftpRadioButton")->setChecked(true);
        dialog.serverTypeChanged();
    }
    void setPort(const std::string& port) {
        auto* box = dialog.outlet<QCheckBox>("useDefultPortCheckButton");
        box->setChecked(false);
        // The port field is disabled while the default is in use, so the box is cleared and its
        // handler run before a port is typed.
        dialog.useDefultPortNumber();
        fill(f("portNumberTextField"), port);
    }
    // Fills the three fields that a new SMB entry requires. The ID, the type and the port keep the
    // values beginEdit proposed.
    void fillNew(const std::string& address) {
        fill(f("nameTextField"), "Files");
        fill(f("addressTextField"), address);
        fill(f("shareNameTextField"), "docs");
    }
    ServerEditController dialog;
};

TEST_F(ServerDialog, DefaultPortCheckboxFollowsTheStoredPort) {
    auto standard = server(1, "A", ab::ServerEntry::FTPServer, 21);
    auto custom = server(2, "B", ab::ServerEntry::FTPServer, 2121);
    dialog.beginEdit(standard, manager, &undo);
    EXPECT_TRUE(dialog.outlet<QCheckBox>("useDefultPortCheckButton")->isChecked());
    EXPECT_FALSE(f("portNumberTextField")->isEnabled());
    EXPECT_FALSE(f("shareNameTextField")->isEnabled()) << "no share name for FTP";
    // The same dialog is opened a second time, so beginEdit must replace the checkbox and field
    // state left by the first entry. 2121 is not the FTP default, so the box is cleared and the
    // stored port is shown.
    dialog.beginEdit(custom, manager, &undo);
    EXPECT_FALSE(dialog.outlet<QCheckBox>("useDefultPortCheckButton")->isChecked());
    EXPECT_TRUE(f("portNumberTextField")->isEnabled());
    EXPECT_EQ(f("portNumberTextField")->text(), "2121");
}

TEST_F(ServerDialog, DoneWithoutARealChangeClosesWithNo) {
    auto s = server(1, "A", ab::ServerEntry::SMBComputer, 139, "pw");
    ASSERT_TRUE(manager.addAddressEntry(s));
    dialog.beginEdit(s, manager, &undo);
    fill(f("nameTextField"), "AB");
    EXPECT_TRUE(dialog.editFlag(ServerEditController::FlagName));
    fill(f("nameTextField"), "A");
    // Typing the old name back clears the flag, so Done finds no change and records nothing.
    EXPECT_FALSE(dialog.editFlag(ServerEditController::FlagName)) << "the flag follows the comparison";
    dialog.done();
    EXPECT_TRUE(dialog.isClosed());
    EXPECT_FALSE(dialog.response());
    EXPECT_EQ(undo.undoCount(), 0u);
}

struct PasswordCase {
    const char* name;
    const char* stored;   // empty: none stored
    const char* shown;    // what the fields show on opening
    const char* password; // typed (nullptr: untouched)
    const char* confirm;
    const char* alert;    // empty: accepted
    const char* result;   // the stored password afterwards
};

class PasswordPlaceholder : public ServerDialog, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordPlaceholder, OnlyAnEditOfThePlaceholderIsANewPassword) {
    const PasswordCase& c = GetParam();
    auto s = server(1, "A", ab::ServerEntry::SMBComputer, 139, c.stored);
    ASSERT_TRUE(manager.addAddressEntry(s));
    dialog.beginEdit(s, manager, &undo);
    // A stored password shows as four stars whatever its length: pw1 has three characters. With
    // none stored, both fields stay empty.
    EXPECT_EQ(f("passwordTextField")->text().toStdString(), c.shown);
    EXPECT_EQ(f("pswConfirmTextField")->text().toStdString(), c.shown);
    fill(f("nameTextField"), "Renamed"); // a change, so that Done goes through the checks
    if (c.password) {
        fill(f("passwordTextField"), c.password);
        fill(f("pswConfirmTextField"), c.confirm);
    }
    dialog.done();
    if (*c.alert) {
        EXPECT_EQ(lastAlert(), c.alert);
        EXPECT_EQ(dialog.refusedField(), "passwordTextField");
        EXPECT_FALSE(dialog.isClosed());
    } else {
        EXPECT_TRUE(alerts->shown().empty()) << lastAlert();
        EXPECT_TRUE(dialog.response());
    }
    EXPECT_EQ(s->password().value_or(""), c.result);
    EXPECT_NE(s->password().value_or(""), std::string(ServerEditController::kPasswordPlaceholder))
        << "the placeholder is never stored";
}

// StoredMismatch types a new password but leaves the confirmation on the placeholder, which counts
// as a mismatch. StoredBadCharacters puts the same UTF-8 letter in both fields, so only the
// character check can refuse it. In each refused row the result repeats the stored value, because
// nothing was written.
INSTANTIATE_TEST_SUITE_P(
    Rows, PasswordPlaceholder,
    ::testing::Values(PasswordCase{"StoredUntouched", "pw1", "****", nullptr, nullptr, "", "pw1"},
                      PasswordCase{"StoredRetyped", "pw1", "****", "new", "new", "", "new"},
                      PasswordCase{"StoredMismatch", "pw1", "****", "new", "****", "Invalid Login Password.", "pw1"},
                      PasswordCase{"StoredBadCharacters", "pw1", "****", "n\xC3\xA9", "n\xC3\xA9",
                                   "Invalid characters in Login Password.", "pw1"},
                      PasswordCase{"NoneStoredShowsNothing", "", "", nullptr, nullptr, "", ""},
                      PasswordCase{"NoneStoredTyped", "", "", "abc", "abc", "", "abc"},
                      PasswordCase{"NoneStoredMismatch", "", "", "abc", "abd", "Invalid Login Password.", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerDialog, NewEntryWithEverythingEmptyNamesAllThreeFields) {
    dialog.beginEdit(nullptr, manager, &undo);
    EXPECT_TRUE(dialog.outlet<QRadioButton>("smbRadioButton")->isChecked());
    EXPECT_EQ(f("portNumberTextField")->text(), "139");
    dialog.done();
    EXPECT_EQ(lastAlert(), "Fill in\n\nName\nServer Name/IP Address\nShare Name");
    EXPECT_EQ(dialog.refusedField(), "nameTextField");
    // The refusal left the dialog open, so the test goes on with it. FTP needs no share name,
    // which is why the next message lists the address alone once the name is filled.
    chooseFTP();
    EXPECT_FALSE(f("shareNameTextField")->isEnabled());
    EXPECT_EQ(f("portNumberTextField")->text(), "21") << "the default port follows the type";
    fill(f("nameTextField"), "N");
    dialog.done();
    EXPECT_EQ(lastAlert(), "Fill in\n\nServer Name/IP Address");
    EXPECT_EQ(dialog.refusedField(), "addressTextField");
}

struct PortCase {
    const char* name;
    bool ftp;
    const char* port;
    bool accepted;
};

class PortRule : public ServerDialog, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortRule, AcceptedPorts) {
    const PortCase& c = GetParam();
    dialog.beginEdit(nullptr, manager, &undo);
    fillNew("10.0.0.1");
    if (c.ftp)
        chooseFTP();
    // The type is chosen first because changing it also changes the default port; the typed port
    // then has the last word.
    setPort(c.port);
    dialog.done();
    if (c.accepted) {
        EXPECT_TRUE(dialog.response()) << lastAlert();
        EXPECT_EQ(dialog.serverEntry()->portNumber(), ServerEditController::parsePort(c.port));
    } else {
        EXPECT_EQ(lastAlert(), "The value of Port Number is illegal.");
        EXPECT_EQ(dialog.refusedField(), "portNumberTextField");
    }
}

// 139 passes with SMB and fails with FTP, and 21 the other way round. Other ports must lie from
// 5000 to 65535, both ends included; 4999 and 65536 step just outside.
INSTANTIATE_TEST_SUITE_P(Rows, PortRule,
                         ::testing::Values(PortCase{"SmbDefault", false, "139", true},
                                           PortCase{"FtpWith139", true, "139", false},
                                           PortCase{"FtpDefault", true, "21", true},
                                           PortCase{"SmbWith21", false, "21", false},
                                           PortCase{"Below5000", false, "4999", false},
                                           PortCase{"Lowest", true, "5000", true},
                                           PortCase{"Highest", false, "65535", true},
                                           PortCase{"Above", false, "65536", false},
                                           // Would wrap to 5000 as a 16-bit value.
                                           PortCase{"WrapsTo5000", false, "70536", false},
                                           PortCase{"HugeSaturates", true, "99999999999999", false},
                                           PortCase{"Empty", false, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// 65536 is one more than the highest port, so a saturated result still fails the range check. The
// return type must therefore be wider than 16 bits. 4294967317 cut to 32 bits would give 21, a
// legal FTP port.
TEST(ServerPort, ParsingSaturates) {
    EXPECT_EQ(ServerEditController::parsePort("8080"), 8080);
    EXPECT_EQ(ServerEditController::parsePort("  21"), 21);
    EXPECT_EQ(ServerEditController::parsePort("4294967317"), 65536) << "2^32 + 21 must not read as 21";
    // Text with no digits gives 0, which lies below the accepted ports.
    EXPECT_EQ(ServerEditController::parsePort("x"), 0);
}

struct AddressCase {
    const char* name;
    const char* address;
    bool accepted;
};

class AddressRule : public ServerDialog, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressRule, NetworkCharactersOnly) {
    dialog.beginEdit(nullptr, manager, &undo);
    fillNew(GetParam().address);
    dialog.done();
    if (GetParam().accepted) {
        EXPECT_TRUE(dialog.response()) << lastAlert();
    } else {
        EXPECT_EQ(lastAlert(), "Invalid characters in Server Name/IP Address.");
        EXPECT_EQ(dialog.refusedField(), "addressTextField");
    }
}

// The colon has to pass for IPv6 and the hyphen for host names; underscore and blank do not.
INSTANTIATE_TEST_SUITE_P(Rows, AddressRule,
                         ::testing::Values(AddressCase{"Underscore", "my_host", false},
                                           AddressCase{"Blank", "my host", false},
                                           AddressCase{"IPv4", "192.168.1.20", true},
                                           AddressCase{"IPv6", "fe80::1", true},
                                           AddressCase{"HostName", "nas-01.local", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerDialog, LoginNameTakesNinetySevenBytesWhileTyping) {
    dialog.beginEdit(nullptr, manager, &undo);
    QLineEdit* login = f("userNameTextField");
    login->setFocus();
    // keyClicks sends key events for each character, so the limit is met while typing and not in
    // Done. The letter a is one byte, so 97 bytes are 97 characters here, and the 98th is not
    // taken.
    QTest::keyClicks(login, QString(98, 'a'));
    EXPECT_EQ(login->text().size(), 97);
}

TEST_F(ServerDialog, OverwriteFromANewEntryAppliesTheTypedPassword) {
    auto holder = server(4, "Old", ab::ServerEntry::SMBComputer, 139, "oldpw");
    ASSERT_TRUE(manager.addAddressEntry(holder));
    dialog.beginEdit(nullptr, manager, &undo);
    fillNew("10.1.1.1");
    dialog.outlet<QCheckBox>("specifyIdCheckBox")->setChecked(true);
    dialog.specifyAnAddressNumber();
    fill(f("idTextField"), "4");
    fill(f("passwordTextField"), "typed");
    fill(f("pswConfirmTextField"), "typed");
    // ID 4 belongs to holder, so Done asks; answer 0 agrees to the overwrite.
    alerts->answer(0);
    dialog.done();
    ASSERT_TRUE(dialog.response()) << lastAlert();
    EXPECT_TRUE(dialog.isOverwrite());
    // The typed values go into the existing holder. Its old password must give way to the typed
    // one, even though the dialog was opened for a new entry and not for the holder.
    EXPECT_EQ(dialog.serverEntry(), holder);
    EXPECT_EQ(holder->password(), ab::Text("typed"));
    EXPECT_EQ(holder->name(), ab::Text("Files"));
}

} // namespace
} // namespace edittest
