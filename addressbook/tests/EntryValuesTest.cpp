// Values by column key, details-pane lines and the search match.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace velmora::ab::test {
namespace {
using velmora::ab::test::PrintTo;

// Checks how entries present themselves as text: one value per column key, setters taking the same
// keys, the search match built on such texts, and the lines of the details pane. Small factory
// functions build the sample entries, and a table pairs each with a key and the expected answer.
// That answer is optional, and the difference between no value and an empty text matters
// throughout, since the search treats the two differently. The label lookup is state shared by
// these entries, so the test that replaces it has to put it back.
struct ValueCase {
    const char* name;
    std::function<EntryPtr()> make;
    const char* key;
    Text expected;
};

class ValueByKey : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueByKey, AnswersTheColumnText) {
    const auto& c = GetParam();
    // make() builds a fresh entry for the case, so nothing carries over between cases.
    EXPECT_EQ(c.make()->valueForKey(c.key), c.expected);
}

EntryPtr bob() { return person(7, "Bob", "031", "bob@example.com"); }
// Four digits show that the ID is padded to at least three places but not cut to three.
EntryPtr faxOnly() { return person(1234, "Al", "031"); }
// ID 9 is the third e-mail group, hence the "003" expected in its cases.
EntryPtr mailGroup() { return group(GroupEntry::EmailGroup, 9, "Team", {1, 2}); }
EntryPtr faxGroup() { return group(GroupEntry::FaxGroup, 2, "Fx"); }
EntryPtr localGroup() { return group(GroupEntry::PCFaxGroup, 4, "Local", {3}); }
EntryPtr ftp() { return server(3, "Files"); }
EntryPtr smb() { return server(4, "Share", ServerEntry::SMBComputer, 139); }
EntryPtr ann() { return localPerson(12, "Ann", "0311", "ACME", "desk 4"); }

// A person's register joins fax and e-mail with a slash when both are there; an empty fax number
// counts as missing and leaves no slash. An absent name answers none, whereas an absent fax number
// answers an empty text. "Updated On" is none for persons and groups, and a key that no class
// knows gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Keys, ValueByKey,
    ::testing::Values(
        ValueCase{"PersonId", bob, "ID", std::string("007")},
        ValueCase{"WideId", faxOnly, "ID", std::string("1234")},
        ValueCase{"PersonType", bob, "Type", std::string("Personal Address")},
        ValueCase{"PersonRegisterBoth", bob, "Register", std::string("031/bob@example.com")},
        ValueCase{"PersonRegisterFaxOnly", faxOnly, "Register", std::string("031")},
        ValueCase{"PersonRegisterNeither", [] { return person(1, "X"); }, "Register", std::string()},
        ValueCase{"PersonRegisterEmptyFax", [] { return person(1, "X", "", "e@x"); }, "Register", std::string("e@x")},
        ValueCase{"PersonMembership", bob, "Desriptions for Membership", std::string("007.Bob (031/bob@example.com)")},
        ValueCase{"PersonUpdatedOnIsNone", bob, "Updated On", std::nullopt},
        ValueCase{"PersonCompanyEmpty", bob, "Company", std::string()},
        ValueCase{"AbsentNameIsNone", [] { return person(1, std::nullopt, "1"); }, "Name", std::nullopt},
        ValueCase{"AbsentFaxIsEmpty", [] { return person(1, "X"); }, "Phone Number", std::string()},
        ValueCase{"MailGroupShownId", mailGroup, "ID", std::string("003")},
        ValueCase{"MailGroupType", mailGroup, "Type", std::string("E-Mail Group")},
        ValueCase{"FaxGroupType", faxGroup, "Type", std::string("Fax Group")},
        ValueCase{"GroupRegister", mailGroup, "Register", std::string("(2)")},
        ValueCase{"GroupMembership", mailGroup, "Desriptions for Membership", std::string("003.Team ")},
        ValueCase{"GroupUpdatedOnIsNone", faxGroup, "Updated On", std::nullopt},
        ValueCase{"LocalGroupType", localGroup, "Type", std::string("PC Fax Group")},
        ValueCase{"LocalGroupMembership", localGroup, "Desriptions for Membership", std::string("Local")},
        ValueCase{"ServerType", ftp, "Type", std::string("Server")},
        ValueCase{"ServerRegister", ftp, "Register", std::string("ftp.example.org")},
        ValueCase{"ServerFtp", ftp, "Server Type", std::string("Server (FTP)")},
        ValueCase{"ServerSmb", smb, "Server Type", std::string("Computer (SMB)")},
        ValueCase{"ServerPort", smb, "Port Number", std::string("139")},
        ValueCase{"ServerLogin", ftp, "Login Name", std::string("scanner")},
        ValueCase{"ServerPhoneEmpty", ftp, "Phone Number", std::string()},
        ValueCase{"ServerMembershipEmpty", ftp, "Desriptions for Membership", std::string()},
        ValueCase{"LocalType", ann, "Type", std::string("PC Fax Address Book")},
        ValueCase{"LocalRegister", ann, "Register", std::string("0311")},
        ValueCase{"LocalCompany", ann, "Company", std::string("ACME")},
        ValueCase{"LocalNote", ann, "Note", std::string("desk 4")},
        ValueCase{"LocalEmailEmpty", ann, "E-Mail Address", std::string()},
        ValueCase{"LocalMembership", ann, "Desriptions for Membership", std::string("Ann")},
        ValueCase{"UnknownKey", ann, "Colour", std::string()}),
    [](const auto& info) { return info.param.name; });

TEST(ValueByKey, UpdatedOnIsLocalTimeToTheMinute) {
    auto entry = ann();
    Date date;
    ASSERT_TRUE(parseUpdatedOn("2024-02-29 23:59", &date));
    // The 42 seconds are accepted but do not show, as the column text ends at the minute.
    entry->setObject(date + std::chrono::seconds(42), "Updated On");
    EXPECT_EQ(entry->valueForKey("Updated On"), Text("2024-02-29 23:59"));
    entry->setObject(Text("2001-01-02 03:04"), "Updated On");
    EXPECT_EQ(entry->valueForKey("Updated On"), Text("2001-01-02 03:04"));
    // Text that does not parse as a date is ignored, so the previous value must survive.
    entry->setObject(Text("yesterday"), "Updated On");
    EXPECT_EQ(entry->valueForKey("Updated On"), Text("2001-01-02 03:04"));
}

TEST(SetValueByKey, EachClassSetsItsFieldsAndPassesTheRestToTheBase) {
    auto p = person(1, "A");
    p->setObject(Text("0311"), "Phone Number");
    p->setObject(Text("a@b"), "E-Mail Address");
    // Leading spaces are skipped and reading stops at the first character that is not a digit,
    // giving 42.
    p->setObject(Text("  42xyz"), "ID");
    p->setObject(Text("ACME"), "Company"); // not a personal field: nothing
    EXPECT_EQ(p->faxNumber(), Text("0311"));
    EXPECT_EQ(p->emailAddress(), Text("a@b"));
    EXPECT_EQ(p->identifier(), 42);
    // 65537 - 65536 leaves 1.
    p->setObject(Text("65537"), "ID"); // cut to 16 bits
    EXPECT_EQ(p->identifier(), 1);

    auto s = server(1, "S");
    s->setObject(Text("2"), "Server Type");
    // The port is held in 16 bits as well: 70000 becomes 70000 - 65536 = 4464, with no error
    // reported.
    s->setObject(Text("70000"), "Port Number");
    s->setObject(Text("pw"), "Password");
    EXPECT_EQ(s->typeOfServer(), 2);
    EXPECT_EQ(s->portNumber(), static_cast<std::uint16_t>(70000));
    EXPECT_EQ(s->password(), Text("pw"));
    EXPECT_EQ(s->intValueForKey("Port Number"), static_cast<std::uint16_t>(70000));
    s->setIntValue(445, "Port Number");
    // The server type keeps just the low eight bits, so 257 turns into 1, the FTP type.
    s->setIntValue(257, "Server Type");
    EXPECT_EQ(s->portNumber(), 445);
    EXPECT_EQ(s->typeOfServer(), 1);
    // A key without a number behind it answers -1.
    EXPECT_EQ(s->intValueForKey("Name"), -1);

    auto l = localPerson(1, "L");
    l->setObject(Text("x@y"), "E-Mail Address"); // not a PC-fax field
    l->setObject(Text("Co"), "Company");
    l->setObject(Text("N"), "Note");
    // The e-mail key reads as an empty text on this class, so the value set above was dropped and
    // not stored somewhere hidden.
    EXPECT_EQ(l->valueForKey("E-Mail Address"), Text(""));
    EXPECT_EQ(l->company(), Text("Co"));
    EXPECT_EQ(l->note(), Text("N"));
}

TEST(Search, MatchesEveryKeyExactly) {
    auto withFax = person(1, "Ann", "031");
    auto withoutFax = person(2, "Ann", std::nullopt, "a@b");
    // An empty query has no key that could fail, so it matches.
    EXPECT_TRUE(withFax->isTheSearchEntry({}));
    // An empty text searches for entries without a fax number. This works because an absent number
    // reads as "" and not as none.
    const QueryDict noFax{{"Phone Number", ""}};
    EXPECT_FALSE(withFax->isTheSearchEntry(noFax));
    EXPECT_TRUE(withoutFax->isTheSearchEntry(noFax));
    EXPECT_TRUE(withFax->isTheSearchEntry({{"Name", "Ann"}, {"Phone Number", "031"}}));
    // The comparison is case-sensitive.
    EXPECT_FALSE(withFax->isTheSearchEntry({{"Name", "ann"}}));
    // A key the entry answers with none never matches, not even an empty text.
    EXPECT_FALSE(withFax->isTheSearchEntry({{"Updated On", ""}}));
}

TEST(DetailsPane, LinesOfEachClass) {
    CollectingTextView personView, serverView, localView;
    // Without a view to write to, the call answers false.
    EXPECT_FALSE(bob()->fillEntryInfoToTextView(nullptr));
    ASSERT_TRUE(bob()->fillEntryInfoToTextView(&personView));
    // A line is label, space, colon, tab and value. The blank line separates the identifying lines
    // from the contact details.
    EXPECT_EQ(personView.text(), "ID :\t007\nName :\tBob\n\nPhone Number :\t031\nE-Mail Address :\tbob@example.com\n");

    ASSERT_TRUE(ftp()->fillEntryInfoToTextView(&serverView));
    EXPECT_EQ(serverView.text(), "Address ID :\t003\nName :\tFiles\n\nServer Name/IP Address :\tftp.example.org\n"
                                 "Server Type :\tServer (FTP)\nShare Name :\tshare\nPath :\t/incoming\n"
                                 "Login Name :\tscanner\nPort Number :\t21\n");
    // The pane lists the login name but must not show the password; this check holds even if the
    // expected text above is edited.
    EXPECT_EQ(serverView.text().find("Secr3tPw"), std::string::npos);

    auto local = ann();
    Date date;
    ASSERT_TRUE(parseUpdatedOn("2020-05-06 07:08", &date));
    local->setUpdatedOn(date);
    ASSERT_TRUE(local->fillEntryInfoToTextView(&localView));
    // A PC fax entry shows no ID line. Its date stands with the name, above the blank line.
    EXPECT_EQ(localView.text(), "Name :\tAnn\nUpdated On :\t2020-05-06 07:08\n\nPhone Number :\t0311\n"
                                "Company :\tACME\nNote :\tdesk 4\n");
}

TEST(DetailsPane, LabelsComeFromTheStringTables) {
    // This localizer returns the table name and key it was asked for, which makes the source of
    // each label visible in the output.
    setEntryLocalizer([](std::string_view table, std::string_view key) {
        return std::string(table) + ":" + std::string(key);
    });
    CollectingTextView view;
    faxGroup()->fillEntryInfoToTextView(&view);
    // Read while the test localizer is still installed, because the type text is looked up at the
    // time of the call.
    const Text type = faxGroup()->valueForKey("Type");
    // Restored before the checks. The localizer applies beyond this test, and the other tests
    // expect the plain English labels.
    setEntryLocalizer({});
    // The ID label comes from a different table than the name label. A group has no contact
    // details, so the text ends with the blank line.
    EXPECT_EQ(view.text(), "CustomizeView:ID :\t002\nLocalizable:Name :\tFx\n\n");
    EXPECT_EQ(type, Text("Localizable:Fax Group"));
}

} // namespace
} // namespace velmora::ab::test
