/*
 * Maps command ids to a handler and an optional enabling rule, falls back to IsCommandEnabled when
 * no rule is given, and runs a handler only once its command is enabled.
 */
#include "ui/command_registry.h"

#include "ui/commands.h"

// Registering the same id again replaces both the handler and the rule.
void CCommandRegistry::Register(int id, Handler handler, Rule rule) {
    m_entries[id] = Entry{std::move(handler), std::move(rule)};
}

bool CCommandRegistry::HasHandler(int id) const {
    auto it = m_entries.find(id);
    return it != m_entries.end() && it->second.handler;
}

bool CCommandRegistry::IsEnabled(int id, const FrameState& state) const {
    auto it = m_entries.find(id);
    if (it != m_entries.end() && it->second.rule) return it->second.rule(state);
    // Without a rule, the connected and running flags of the state decide.
    return IsCommandEnabled(id, state.connected, state.running);
}

CCommandRegistry::Result CCommandRegistry::Execute(int id, const FrameState& state) const {
    // Enablement is checked first, so a disabled command reports Disabled even when it has no
    // handler.
    if (!IsEnabled(id, state)) return Result::Disabled;
    auto it = m_entries.find(id);
    if (it == m_entries.end() || !it->second.handler) return Result::NoHandler;
    Handler handler = it->second.handler;  // the handler may replace itself while it runs
    handler();
    return Result::Done;
}
