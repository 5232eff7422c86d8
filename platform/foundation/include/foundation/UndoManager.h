// Undo and redo of recorded inverse actions, grouped per user action, with no UI toolkit in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmora {

// Records inverse actions against targets and replays them as undo and redo steps. Main-thread
// object (no locks): workers hand their registrations over through performOnMainThread.
//
// A step is one closed top-level group. Groups nest; undoing a step runs its actions last
// first (a nested group as a whole, also last first). With groupsByEvent (the default) the
// first registration outside any group opens an implicit group, which the UI layer closes
// with closeImplicitGroup() when its event loop goes idle, so one user event is one step.
// Actions run by undo() record their own inverses onto the redo stack, actions run by redo()
// onto the undo stack; any other registration empties the redo stack.
class UndoManager {
public:
    using Target = const void*;
    using Action = std::function<void()>;
    using ObserverToken = uint64_t;

    enum class Event {
        WillUndo,
        DidUndo,
        WillRedo,
        DidRedo,
        DidOpenGroup,   // after beginUndoGrouping (and the implicit open)
        WillCloseGroup, // before endUndoGrouping (and the implicit close)
        DidCloseGroup,
    };

    UndoManager() = default;
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Records `action` (the inverse of a change about to be made) against `target`. The action
    // and what it captures live until it is run, dropped or the manager goes away. With
    // registration disabled nothing is recorded. Outside any group and with groupsByEvent off,
    // the action becomes a step of its own.
    void registerUndo(Target target, Action action);

    void beginUndoGrouping();
    // Closes the innermost open group; a top-level group becomes a step (an empty one is
    // dropped). Unbalanced calls are ignored.
    void endUndoGrouping();
    // Open groups, the implicit one included.
    int groupingLevel() const { return static_cast<int>(m_open.size()); }

    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool on) { m_groupsByEvent = on; }
    // Closes the implicit group when it is the only one open; explicit groups stay open.
    void closeImplicitGroup();

    // Steps kept on each stack; 0 means no limit. The oldest steps go first.
    size_t levelsOfUndo() const { return m_levels; }
    void setLevelsOfUndo(size_t levels);

    // Nested: each disable needs its enable.
    void disableUndoRegistration() { ++m_disabled; }
    void enableUndoRegistration() {
        if (m_disabled > 0)
            --m_disabled;
    }
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }

    bool canUndo() const;
    bool canRedo() const;
    // Undoes the last step (closing the implicit group first). Answers false, doing nothing,
    // when there is none, while undoing or redoing, or while an explicit group is open.
    bool undo();
    bool redo();
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    // Drops every step and the content of any open group (the groups stay open, so the
    // caller's begin/end calls stay balanced).
    void removeAllActions();
    // Drops every action recorded against `target` and every group this leaves empty.
    void removeAllActionsWithTarget(Target target);

    size_t undoCount() const { return m_undo.size(); }
    size_t redoCount() const { return m_redo.size(); }

    // Observers run synchronously on the calling thread; one may remove itself or others.
    ObserverToken addObserver(Event event, std::function<void(UndoManager&)> callback);
    void removeObserver(ObserverToken token);

private:
    struct Node {
        Target target = nullptr;
        Action action;           // empty for a group
        std::vector<Node> items; // a group's content, oldest first
        bool isGroup() const { return !action; }
    };
    struct OpenGroup {
        Node group;
        bool implicit = false;
    };
    struct Observer {
        ObserverToken token;
        Event event;
        std::function<void(UndoManager&)> callback;
    };

    void notify(Event event);
    void closeTop();
    void push(std::vector<Node>& stack, Node step);
    void trim(std::vector<Node>& stack);
    static void run(Node& group);
    static bool prune(Node& group, Target target); // answers whether the group is now empty
    bool replay(bool undoing);

    std::vector<Node> m_undo, m_redo; // steps, oldest first
    std::vector<OpenGroup> m_open;    // innermost last
    std::vector<Observer> m_observers;
    ObserverToken m_nextToken = 1;
    size_t m_levels = 0;
    int m_disabled = 0;
    bool m_groupsByEvent = true;
    bool m_undoing = false;
    bool m_redoing = false;
    // During a replay the steps it records collect here and land on the other stack.
    size_t m_replayBase = 0;
};

} // namespace velmora
