// The preferences store: user defaults, then the shipped AddressBook.plist, then 0.
#include "TestSupport.h"

#include "addressbook/ApplicationPreferences.h"

#include "foundation/PropertyList.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velmora::ab::test {
namespace {

// Follows a preference number from storage to use: first through layers in memory, then through a
// defaults domain and a property list in a temporary folder, and last through an application
// bundle laid out on disk. Writes go to the user layer, and each store built on defaults() reads
// the same folder, which lets one test act as two processes. The chain ends in the manager, whose
// ID offers follow the stored number, and in the entry labels, which come from a localizer set for
// the whole process.
TEST(Preferences, UserDefaultsThenShippedDefaultsThenZero) {
    auto user = std::make_shared<MemoryPreferenceLayer>();
    auto shipped = std::make_shared<MemoryPreferenceLayer>(
        std::map<std::string, std::int32_t, std::less<>>{{std::string(kSearchSetupPreference), 1}});
    LayeredPreferencesStore store(user, shipped);
    EXPECT_EQ(store.preferenceForKey(kSpeedDialPreference), 0);
    EXPECT_EQ(store.preferenceForKey(kSearchSetupPreference), 1);
    // A stored 0 is a value and must hide the shipped 1; treating it as missing would bring the 1
    // back.
    store.updatePreferenceAsNewVal(0, kSearchSetupPreference);
    store.updatePreferenceAsNewVal(1, kSpeedDialPreference);
    EXPECT_EQ(store.preferenceForKey(kSearchSetupPreference), 0);
    EXPECT_EQ(user->integerForKey(kSpeedDialPreference), 1);
    LayeredPreferencesStore empty(nullptr, nullptr);
    // With no user layer the write has nowhere to go and is dropped, so the next read still gives
    // 0.
    empty.updatePreferenceAsNewVal(3, kSpeedDialPreference);
    EXPECT_EQ(empty.preferenceForKey(kSpeedDialPreference), 0);
}

class ApplicationPreferencesTest : public ::testing::Test {
protected:
    // Only names the path: until a test writes the file, readers meet a missing one.
    std::filesystem::path plist() const { return m_folder.path() / "AddressBook.plist"; }
    // Makes a new object on each call, over the same domain and folder, so two of them share a
    // value only by way of the disk.
    std::shared_ptr<UserDefaults> defaults() const {
        return std::make_shared<UserDefaults>("com.velmora.dialbook.test", m_folder.path());
    }
    TempFolder m_folder;
};

TEST_F(ApplicationPreferencesTest, MissingEverythingReadsZero) {
    auto store = makeApplicationPreferences(defaults(), plist());
    EXPECT_EQ(store->preferenceForKey(kSpeedDialPreference), 0);
    EXPECT_EQ(makeApplicationPreferences(nullptr, plist())->preferenceForKey(kSearchSetupPreference), 0);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line reads the file.
    std::ofstream(plist()) << "not a property list";
    EXPECT_EQ(makeApplicationPreferences(defaults(), plist())->preferenceForKey(kSpeedDialPreference), 0);
}

TEST_F(ApplicationPreferencesTest, ShippedDefaultsUntilTheUserChoosesThenTheNumberIsStored) {
    // Only numbers inside the "Preferences" dictionary count; other keys may stand beside it. A
    // boolean true reads as 1 and a text as 0.
    ASSERT_TRUE(writePropertyList(
        plist(), PlistValue(PlistDictionary{{"TreeCtrl", PlistValue(PlistArray{})},
                                            {"Preferences", PlistValue(PlistDictionary{
                                                                {std::string(kSpeedDialPreference), PlistValue(2)},
                                                                {std::string(kSearchSetupPreference), PlistValue(true)},
                                                                {"Odd", PlistValue("text")}})}})));
    auto store = makeApplicationPreferences(defaults(), plist());
    EXPECT_EQ(store->preferenceForKey(kSpeedDialPreference), 2);
    EXPECT_EQ(store->preferenceForKey(kSearchSetupPreference), 1);
    EXPECT_EQ(store->preferenceForKey("Odd"), 0);

    store->updatePreferenceAsNewVal(0, kSpeedDialPreference);
    EXPECT_EQ(store->preferenceForKey(kSpeedDialPreference), 0);
    // Another process (a fresh domain object) sees the number on disk.
    const auto stored = defaults()->objectForKey(kSpeedDialPreference);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->integer(), 0);

    // The manager offers IDs by the store.
    AddressBookManager manager(makeApplicationPreferences(defaults(), plist()));
    manager.addAddressEntry(person(5, "P", "1"));
    // The stored 0 asks for the lowest free ID: only 5 is taken, so 1 is offered.
    EXPECT_EQ(manager.identifierOfAvailble(CatalogPersonal), 1);
    // This write goes through another store than the manager's own. The manager must still see it
    // at its next offer, which is 5 + 1 = 6.
    store->updatePreferenceAsNewVal(1, kSpeedDialPreference);
    EXPECT_EQ(manager.identifierOfAvailble(CatalogPersonal), 6);
}

TEST_F(ApplicationPreferencesTest, BundleGivesShippedDefaultsAndLabels) {
    const auto bundle = m_folder.path() / "Dialbook.app";
    std::filesystem::create_directories(bundle / "Contents/Resources/en.lproj");
    ASSERT_TRUE(writePropertyList(bundle / "Contents/Info.plist",
                                  PlistValue(PlistDictionary{{"CFBundleIdentifier", PlistValue("com.velmora.test")}})));
    ASSERT_TRUE(writePropertyList(bundle / "Contents/Resources/AddressBook.plist",
                                  PlistValue(PlistDictionary{{"Preferences", PlistValue(PlistDictionary{
                                                                                 {std::string(kSpeedDialPreference),
                                                                                  PlistValue(1)}})}})));
    // Only one of the two labels read below is translated; the other has to fall back to its key.
    std::ofstream(bundle / "Contents/Resources/en.lproj/Localizable.strings") << "\"Fax Group\" = \"Gruppe Fax\";\n";
    const auto opened = Bundle::withPath(bundle);
    ASSERT_TRUE(opened);
    EXPECT_EQ(makeApplicationPreferences(defaults(), *opened)->preferenceForKey(kSpeedDialPreference), 1);

    setEntryLocalizer(localizerForBundle(*opened));
    const Text type = group(GroupEntry::FaxGroup, 1, "G")->valueForKey("Type");
    const Text missing = group(GroupEntry::EmailGroup, 7, "G")->valueForKey("Type");
    // The localizer is shared by all entries in the process, so both labels are read into locals
    // and the localizer is reset before they are compared.
    setEntryLocalizer({});
    EXPECT_EQ(type, Text("Gruppe Fax"));
    EXPECT_EQ(missing, Text("E-Mail Group"));
}

} // namespace
} // namespace velmora::ab::test
