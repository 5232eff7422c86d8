// Undo sequences: grouping by event and explicit nesting, redo, per-target removal, limits.
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

namespace {

using velmora::UndoManager;

// A document of named integer values whose setter records its own inverse, the way the
// address-book manager does: undoing a set runs set again, which records the redo.
class Document {
public:
    explicit Document(UndoManager& undo) : m_undo(undo) {}
    void set(char name, int value) {
        const int old = m_values[name];
        m_undo.registerUndo(target(name), [this, name, old] { set(name, old); });
        m_values[name] = value;
    }
    int value(char name) const {
        auto it = m_values.find(name);
        return it == m_values.end() ? 0 : it->second;
    }
    const void* target(char name) const { return &m_targets[static_cast<unsigned char>(name)]; }

private:
    UndoManager& m_undo;
    std::map<char, int> m_values;
    char m_targets[256] = {};
};

struct Script {
    const char* name;
    const char* steps;    // see run() for the words
    const char* expected; // "A=n B=n undo=n redo=n can=UR" (U/R or - for canUndo/canRedo)
};

void PrintTo(const Script& s, std::ostream* os) {
    *os << s.name << ": " << s.steps;
}

// Words: X=n set value X, [ and ] begin and end a group, . the event loop goes idle,
// u / r undo / redo (u! r! must be refused), -X remove X's actions, -- remove all,
// Ln levels of undo, E0 / E1 grouping by event off / on.
std::string run(const char* steps) {
    UndoManager undo;
    Document doc(undo);
    std::istringstream words(steps);
    std::string w;
    std::string failures;
    while (words >> w) {
        if (w.size() >= 3 && w[1] == '=')
            doc.set(w[0], std::stoi(w.substr(2)));
        else if (w == "[")
            undo.beginUndoGrouping();
        else if (w == "]")
            undo.endUndoGrouping();
        else if (w == ".")
            undo.closeImplicitGroup();
        else if (w == "u" || w == "u!") {
            if (undo.undo() != (w == "u"))
                failures += " " + w + "-wrong";
        } else if (w == "r" || w == "r!") {
            if (undo.redo() != (w == "r"))
                failures += " " + w + "-wrong";
        } else if (w == "--")
            undo.removeAllActions();
        else if (w[0] == '-')
            undo.removeAllActionsWithTarget(doc.target(w[1]));
        else if (w[0] == 'L')
            undo.setLevelsOfUndo(std::stoul(w.substr(1)));
        else if (w == "E0" || w == "E1")
            undo.setGroupsByEvent(w == "E1");
        else
            failures += " unknown-word:" + w;
    }
    std::ostringstream out;
    out << "A=" << doc.value('A') << " B=" << doc.value('B') << " undo=" << undo.undoCount()
        << " redo=" << undo.redoCount() << " can=" << (undo.canUndo() ? 'U' : '-')
        << (undo.canRedo() ? 'R' : '-') << failures;
    return out.str();
}

class UndoScriptTest : public ::testing::TestWithParam<Script> {};

TEST_P(UndoScriptTest, EndsInTheExpectedState) {
    EXPECT_EQ(run(GetParam().steps), GetParam().expected);
}

const Script kScripts[] = {
    {"OneEventIsOneStep", "A=1 B=2 . u", "A=0 B=0 undo=0 redo=1 can=-R"},
    {"EventsAreSeparateSteps", "A=1 . A=2 . u", "A=1 B=0 undo=1 redo=1 can=UR"},
    {"OpenImplicitGroupCanBeUndone", "A=1 A=2", "A=2 B=0 undo=0 redo=0 can=U-"},
    {"UndoClosesTheImplicitGroupFirst", "A=1 A=2 u", "A=0 B=0 undo=0 redo=1 can=-R"},
    {"RedoReappliesTheWholeStep", "A=1 B=2 . u r", "A=1 B=2 undo=1 redo=0 can=U-"},
    {"UndoDuringRedoKeepsTheRedoStack", "A=1 . A=2 . u u", "A=0 B=0 undo=0 redo=2 can=-R"},
    {"UndoRedoUndo", "A=1 . A=2 . u u r r u", "A=1 B=0 undo=1 redo=1 can=UR"},
    {"NewChangeClearsRedo", "A=1 . u B=5 . r!", "A=0 B=5 undo=1 redo=0 can=U-"},
    {"NothingToUndo", "u! r!", "A=0 B=0 undo=0 redo=0 can=--"},
    {"NestedGroupsAreOneStep", "[ A=1 [ B=2 ] A=3 ] u", "A=0 B=0 undo=0 redo=1 can=-R"},
    {"ExplicitGroupNestedInImplicit", "A=1 [ B=2 ] . u", "A=0 B=0 undo=0 redo=1 can=-R"},
    {"OpenExplicitGroupRefusesUndo", "A=1 . [ B=2 u! r!", "A=1 B=2 undo=1 redo=0 can=--"},
    {"ClosedExplicitGroupUndoes", "A=1 . [ B=2 ] u", "A=1 B=0 undo=1 redo=1 can=UR"},
    {"ExplicitGroupSpansIdleEvents", "[ A=1 . A=2 . B=3 ] u", "A=0 B=0 undo=0 redo=1 can=-R"},
    {"EmptyGroupIsDropped", "[ ] [ [ ] ] u!", "A=0 B=0 undo=0 redo=0 can=--"},
    {"UnbalancedEndIsIgnored", "] A=1 ] ] u", "A=0 B=0 undo=0 redo=1 can=-R"},
    {"LevelsLimitDropsTheOldest", "L2 A=1 . A=2 . A=3 . u u u!", "A=1 B=0 undo=0 redo=2 can=-R"},
    {"LevelsLimitAppliesToRedo", "A=1 . A=2 . A=3 . u u u L2 r r r!",
     "A=2 B=0 undo=2 redo=0 can=U-"},
    {"LoweringLevelsTrims", "A=1 . A=2 . A=3 . L1 u u!", "A=2 B=0 undo=0 redo=1 can=-R"},
    {"RemoveTargetKeepsOtherTargets", "A=1 B=1 . A=2 . -A u", "A=2 B=0 undo=0 redo=1 can=-R"},
    {"RemoveTargetDropsEmptiedSteps", "A=1 . A=2 . B=1 . -A u u!", "A=2 B=0 undo=0 redo=1 can=-R"},
    {"RemoveTargetFromRedo", "A=1 . B=1 . u u -A r r!", "A=0 B=1 undo=1 redo=0 can=U-"},
    {"RemoveTargetInNestedGroup", "[ A=1 [ B=1 A=2 ] ] -A u", "A=2 B=0 undo=0 redo=1 can=-R"},
    {"RemoveTargetInOpenGroup", "A=1 B=1 -A u", "A=1 B=0 undo=0 redo=1 can=-R"},
    {"RemoveAll", "A=1 . A=2 . u -- u! r!", "A=1 B=0 undo=0 redo=0 can=--"},
    {"RemoveAllKeepsOpenGroupsBalanced", "[ A=1 -- B=2 ] u", "A=1 B=0 undo=0 redo=1 can=-R"},
    {"WithoutEventGroupingEachActionIsAStep", "E0 A=1 A=2 u", "A=1 B=0 undo=1 redo=1 can=UR"},
};

INSTANTIATE_TEST_SUITE_P(Sequences, UndoScriptTest, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// A nested group is undone as a whole, and everything last first.
TEST(UndoManager, ReplaysLastFirstThroughNestedGroups) {
    UndoManager undo;
    std::string journal;
    auto note = [&](char c) { return [&journal, c] { journal += c; }; };
    undo.beginUndoGrouping();
    undo.registerUndo(nullptr, note('1'));
    undo.beginUndoGrouping();
    undo.registerUndo(nullptr, note('2'));
    undo.registerUndo(nullptr, note('3'));
    undo.endUndoGrouping();
    undo.registerUndo(nullptr, note('4'));
    undo.endUndoGrouping();
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(journal, "4321");
}

TEST(UndoManager, ActionsSeeWhetherTheyRunForUndoOrRedo) {
    UndoManager undo;
    std::string seen;
    std::function<void()> flip = [&] {
        seen += undo.isUndoing() ? 'U' : (undo.isRedoing() ? 'R' : '-');
        undo.registerUndo(nullptr, flip);
    };
    undo.registerUndo(nullptr, flip);
    undo.closeImplicitGroup();
    EXPECT_TRUE(undo.undo());
    EXPECT_TRUE(undo.redo());
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(seen, "URU");
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_EQ(undo.redoCount(), 1u);
}

// An action that opens a group during undo and forgets to close it, or closes one too many,
// cannot break the replay: what it recorded still becomes the one redo step.
TEST(UndoManager, ReplayGroupIsProtectedFromUnbalancedActions) {
    UndoManager undo;
    Document doc(undo);
    doc.set('A', 1);
    undo.registerUndo(nullptr, [&] {
        undo.endUndoGrouping();
        undo.endUndoGrouping();
        undo.beginUndoGrouping();
        doc.set('B', 9);
    });
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(undo.redoCount(), 1u);
    EXPECT_EQ(doc.value('A'), 0);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(doc.value('A'), 1);
    EXPECT_EQ(doc.value('B'), 0);
}

// An undone action may drop another target's records (a book reloaded by the undo): the
// replay goes on, its own redo step survives, the other target's steps are gone.
TEST(UndoManager, RemovingATargetDuringUndo) {
    UndoManager undo;
    Document doc(undo);
    doc.set('B', 1);
    undo.closeImplicitGroup();
    doc.set('A', 1);
    undo.registerUndo(doc.target('A'), [&] { undo.removeAllActionsWithTarget(doc.target('B')); });
    doc.set('B', 2); // in the same step: already running when the removal comes
    undo.closeImplicitGroup();
    ASSERT_EQ(undo.undoCount(), 2u);

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(doc.value('A'), 0);
    EXPECT_EQ(doc.value('B'), 1);    // this step's B inverse ran before the removal
    EXPECT_EQ(undo.undoCount(), 0u); // the older B-only step went
    ASSERT_EQ(undo.redoCount(), 1u);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(doc.value('A'), 1); // the redo step kept A; B's redo record was removed with B
    EXPECT_EQ(doc.value('B'), 1);
}

// Undo records keep what they capture alive (a deleted entry) until they are dropped.
TEST(UndoManager, DroppedActionsReleaseWhatTheyHold) {
    UndoManager undo;
    int deviceTarget = 0, localTarget = 0;
    auto entry = std::make_shared<int>(42);
    std::weak_ptr<int> watch = entry;
    undo.registerUndo(&deviceTarget, [entry] {});
    undo.registerUndo(&localTarget, [] {});
    entry.reset();
    undo.closeImplicitGroup();
    EXPECT_FALSE(watch.expired());
    undo.removeAllActionsWithTarget(&deviceTarget);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(undo.undoCount(), 1u);
}

TEST(UndoManager, DisabledRegistrationRecordsNothing) {
    UndoManager undo;
    Document doc(undo);
    undo.disableUndoRegistration();
    undo.disableUndoRegistration();
    doc.set('A', 1);
    undo.enableUndoRegistration();
    doc.set('A', 2);
    EXPECT_FALSE(undo.canUndo());
    undo.enableUndoRegistration();
    doc.set('A', 3);
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(doc.value('A'), 2);
}

TEST(UndoManager, ObserversSeeGroupsUndoAndRedoAndCanBeRemoved) {
    UndoManager undo;
    Document doc(undo);
    std::string events;
    using E = UndoManager::Event;
    const std::pair<E, char> kinds[] = {{E::DidOpenGroup, 'o'},
                                        {E::WillCloseGroup, 'c'},
                                        {E::WillUndo, 'w'},
                                        {E::DidUndo, 'u'},
                                        {E::DidRedo, 'r'}};
    std::vector<UndoManager::ObserverToken> tokens;
    for (auto [event, letter] : kinds)
        tokens.push_back(undo.addObserver(event, [&events, letter, &undo](UndoManager& m) {
            EXPECT_EQ(&m, &undo);
            events += letter;
        }));
    // An observer that removes itself on its first call.
    UndoManager::ObserverToken once = 0;
    once = undo.addObserver(E::DidUndo, [&](UndoManager& m) {
        events += '!';
        m.removeObserver(once);
    });

    doc.set('A', 1); // implicit open
    undo.closeImplicitGroup();
    undo.undo(); // undo state seen after the change
    undo.redo();
    undo.undo();
    EXPECT_EQ(events, "ocwu!rwu");

    for (auto t : tokens)
        undo.removeObserver(t);
    events.clear();
    undo.redo();
    EXPECT_EQ(events, "");
}

} // namespace
