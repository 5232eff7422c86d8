// Undo and redo stacks of nested groups of inverse actions.
#include "foundation/UndoManager.h"

#include <algorithm>

namespace velmora {

// Keeps inverse actions in a tree of groups and replays them to undo or redo a step. registerUndo
// adds to the innermost open group; closing a group moves it into its parent, or onto the undo
// stack when it was the outermost. undo and redo take the newest step and run it while a fresh
// group is open, so what the actions register meanwhile becomes the step for the opposite stack.
void UndoManager::registerUndo(Target target, Action action) {
    if (!action || m_disabled > 0)
        return;
    // A new change outside undo and redo makes the steps that were undone unreachable.
    if (!m_undoing && !m_redoing)
        m_redo.clear();
    if (m_open.empty()) {
        if (!m_groupsByEvent) {
            Node step;
            step.items.push_back(Node{target, std::move(action), {}});
            push(m_undo, std::move(step));
            return;
        }
        // The first change opens an implicit group that collects later ones until
        // closeImplicitGroup makes them a single step.
        m_open.push_back(OpenGroup{Node{}, true});
        notify(Event::DidOpenGroup);
    }
    m_open.back().group.items.push_back(Node{target, std::move(action), {}});
}

void UndoManager::beginUndoGrouping() {
    m_open.push_back(OpenGroup{Node{}, false});
    notify(Event::DidOpenGroup);
}

void UndoManager::endUndoGrouping() {
    // During a replay the replay's own group is not the caller's to close.
    if (m_open.size() <= m_replayBase || m_open.empty())
        return;
    // Sent while the group is still open, so an action that an observer registers now still lands
    // in it.
    notify(Event::WillCloseGroup);
    closeTop();
    notify(Event::DidCloseGroup);
}

// Does nothing if an explicit group is open inside or instead of the implicit one, since that
// group is for its opener to close.
void UndoManager::closeImplicitGroup() {
    if (m_undoing || m_redoing || m_open.size() != 1 || !m_open.front().implicit)
        return;
    endUndoGrouping();
}

void UndoManager::closeTop() {
    OpenGroup closed = std::move(m_open.back());
    m_open.pop_back();
    // A group without actions leaves no step, so begin followed directly by end does not add an
    // undo that does nothing.
    if (closed.group.items.empty())
        return;
    if (!m_open.empty())
        m_open.back().group.items.push_back(std::move(closed.group));
    else
        push(m_undo, std::move(closed.group));
}

void UndoManager::push(std::vector<Node>& stack, Node step) {
    stack.push_back(std::move(step));
    trim(stack);
}

// Drops the oldest steps from the front; with a limit of 3 and 5 steps the first 2 go. A limit of
// 0 means no limit.
void UndoManager::trim(std::vector<Node>& stack) {
    if (m_levels > 0 && stack.size() > m_levels)
        stack.erase(stack.begin(),
                    stack.begin() + static_cast<std::ptrdiff_t>(stack.size() - m_levels));
}

void UndoManager::setLevelsOfUndo(size_t levels) {
    m_levels = levels;
    trim(m_undo);
    trim(m_redo);
}

bool UndoManager::canUndo() const {
    if (m_undoing || m_redoing)
        return false;
    if (m_open.empty())
        return !m_undo.empty();
    // Only the implicit group may be open; it is closed (and becomes a step) by undo().
    return m_open.size() == 1 && m_open.front().implicit &&
           (!m_open.front().group.items.empty() || !m_undo.empty());
}

bool UndoManager::canRedo() const {
    if (m_undoing || m_redoing || m_redo.empty())
        return false;
    return m_open.empty() || (m_open.size() == 1 && m_open.front().implicit);
}

bool UndoManager::undo() {
    if (m_undoing || m_redoing)
        return false;
    // Turns the changes gathered so far into a step first, so that they are what gets undone.
    closeImplicitGroup();
    if (!m_open.empty() || m_undo.empty())
        return false;
    return replay(true);
}

bool UndoManager::redo() {
    if (m_undoing || m_redoing)
        return false;
    closeImplicitGroup();
    if (!m_open.empty() || m_redo.empty())
        return false;
    return replay(false);
}

bool UndoManager::replay(bool undoing) {
    std::vector<Node>& from = undoing ? m_undo : m_redo;
    // The step is moved off its stack before it runs, so an action that clears the stacks does not
    // destroy the step being replayed.
    Node step = std::move(from.back());
    from.pop_back();

    notify(undoing ? Event::WillUndo : Event::WillRedo);
    (undoing ? m_undoing : m_redoing) = true;
    m_open.push_back(OpenGroup{Node{}, false});
    // endUndoGrouping refuses to go below this depth. With only the replay's group open it is 1:
    // an action may open and close its own group, but a surplus end is ignored.
    m_replayBase = m_open.size();

    run(step);

    // Groups an action opened and left open belong to this replay's step.
    while (m_open.size() > m_replayBase)
        closeTop();
    Node recorded = std::move(m_open.back().group);
    m_open.pop_back();
    m_replayBase = 0;
    (undoing ? m_undoing : m_redoing) = false;
    if (!recorded.items.empty())
        push(undoing ? m_redo : m_undo, std::move(recorded));
    notify(undoing ? Event::DidUndo : Event::DidRedo);
    return true;
}

// Runs the newest action first. A step with A then B is undone as B, A; their inverses are
// recorded in that order, so the redo runs A before B again.
void UndoManager::run(Node& group) {
    for (auto it = group.items.rbegin(); it != group.items.rend(); ++it) {
        if (it->isGroup())
            run(*it);
        else
            it->action();
    }
}

// Removes the target's actions at every depth along with groups left empty, and returns true when
// the group itself is empty so that its owner can erase it.
bool UndoManager::prune(Node& group, Target target) {
    auto gone = [target](Node& item) {
        return item.isGroup() ? prune(item, target) : item.target == target;
    };
    group.items.erase(std::remove_if(group.items.begin(), group.items.end(), gone),
                      group.items.end());
    return group.items.empty();
}

void UndoManager::removeAllActions() {
    m_undo.clear();
    m_redo.clear();
    for (auto& open : m_open)
        open.group.items.clear();
}

void UndoManager::removeAllActionsWithTarget(Target target) {
    for (auto* stack : {&m_undo, &m_redo})
        stack->erase(std::remove_if(stack->begin(), stack->end(),
                                    [target](Node& step) { return prune(step, target); }),
                     stack->end());
    // Open groups stay open even when emptied, because their matching end is still to come.
    for (auto& open : m_open)
        prune(open.group, target);
}

UndoManager::ObserverToken UndoManager::addObserver(Event event,
                                                    std::function<void(UndoManager&)> callback) {
    const ObserverToken token = m_nextToken++;
    m_observers.push_back(Observer{token, event, std::move(callback)});
    return token;
}

void UndoManager::removeObserver(ObserverToken token) {
    m_observers.erase(std::remove_if(m_observers.begin(), m_observers.end(),
                                     [token](const Observer& o) { return o.token == token; }),
                      m_observers.end());
}

void UndoManager::notify(Event event) {
    // Observers may add or remove observers while we call them: walk a snapshot of tokens and
    // skip any that is gone by its turn.
    std::vector<ObserverToken> tokens;
    for (const auto& o : m_observers)
        if (o.event == event)
            tokens.push_back(o.token);
    for (ObserverToken token : tokens) {
        // Looked up by token each time, since a callback that adds or removes observers can move
        // the elements.
        auto it = std::find_if(m_observers.begin(), m_observers.end(),
                               [token](const Observer& o) { return o.token == token; });
        if (it == m_observers.end() || !it->callback)
            continue;
        // Calls a copy, because an observer that removes itself would otherwise destroy the
        // function while it runs.
        auto callback = it->callback;
        callback(*this);
    }
}

} // namespace velmora
