#pragma once
// One compact map per record: the entries AI tools see for processes, long-running processes,
// applications, cleanup items, installed programs, their leftovers and action-log entries.

#include "core/apps/UninstallRecords.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/disk/CleanupItem.hpp"
#include "core/monitor/WelmoSnapshot.hpp"
#include "core/store/WelmoStore.hpp"

namespace welmo::Compact {

// `agent` is the caller's AI agent (`Session::myAgent`): it decides "yours" against "other".
// `cut` shortens the command to its shown length (cutToCharacters unless given).
using TextCut = std::string (*)(const std::string& text, size_t characters);
Value process(const ProcessSample& p, std::optional<int32_t> agent);
Value process(const ProcessSample& p, std::optional<int32_t> agent, TextCut cut);
Value longCPU(const LongCPUProcess& l, std::optional<int32_t> agent);
Value appGroup(const AppGroup& g);
// The same maps in either form (CompactJson.hpp).
template <class Form>
typename Form::Object processIn(const ProcessSample& p, std::optional<int32_t> agent, TextCut cut);
template <class Form> typename Form::Object longCPUIn(const LongCPUProcess& l, std::optional<int32_t> agent);
template <class Form> typename Form::Object appGroupIn(const AppGroup& g);

Value cleanupItem(const Cleanup::Item& item);
Value app(const Uninstall::App& app);
Value leftover(const Uninstall::Leftover& leftover);
Value action(const WelmoStore::Action& entry);

} // namespace welmo::Compact
