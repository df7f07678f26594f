/*
 * Answers the year view's requests about what this desktop lets Ostrel record: the session facts
 * as JSON, their dismissal, enabling program counting, and asking for the daily snapshot. Each
 * reads the App's registered state and desktop, either of which may be absent before setup, and
 * gives back JSON text or an error text for the page.
 */
#include "app/session_offers.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "diary/days_json.h"
#include "platform/shell.h"
#include "snapshot/shot.h"

namespace ostrel {
namespace {

using nlohmann::json;

constexpr std::string_view kCountedNow = "Time per program is counted from now on.";
constexpr std::string_view kCountedAtLogin =
    "Time per program is counted from your next login: GNOME Shell takes up its extensions "
    "when it starts.";
constexpr std::string_view kAsked =
    "Answer your desktop's question, and Ostrel takes today's snapshot.";
constexpr std::string_view kCannotAsk = "Ostrel could not ask your desktop just now.";

// nullopt when no state is registered yet or snapshot_refusal gives none; a value means a refusal
// is on record, and false is the case the facts answer treats as still to be told.
std::optional<bool> refusal_of(const App& app) {
  const auto state = app.registered();
  return state ? snapshot_refusal(state->data_dir.path) : std::nullopt;
}

}  // namespace

OfferReply session_facts_answer(App& app) {
  const auto facts = app.session_facts();
  const std::optional<bool> refusal = refusal_of(app);
  // Nothing to tell only when no facts were set at start and no refusal waits to be told; the page
  // then gets the null payload.
  const bool refusal_unsaid = refusal && !*refusal;
  if (!facts && !refusal_unsaid) return std::string(kNullPayload);
  // Asked afresh: what the user allowed since the start shows at once.
  const DesktopAbilities can =
      app.desktop() ? app.desktop()->abilities() : facts.value_or(DesktopAbilities{});
  // Any recorded refusal, told or not, turns snapshot and snapshot_offered false; the offer also
  // ends once the user has been asked in this run.
  const json answer = {{"session", can.session},
                       {"idle", can.sees_idle()},
                       {"programs", can.sees_foreground()},
                       {"snapshot", can.sees_snapshot() && !refusal},
                       {"clicks", can.clicks},
                       {"programs_offered", can.foreground_offered},
                       {"snapshot_offered", can.snapshot_asks && !refusal && !app.snapshot_asked()},
                       {"snapshot_refused", refusal.has_value()}};
  // The session's name comes from the environment and need not be valid UTF-8.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

void dismiss_session_facts(App& app) {
  app.set_session_facts(std::nullopt);
  if (const auto state = app.registered()) refusal_said(state->data_dir.path);
}

OfferReply count_programs(App& app) {
  Desktop* desktop = app.desktop();
  if (!desktop) return std::unexpected(std::string(kNotReady));
  // The value tells whether counting starts now (true) or at the next login (false); an error text
  // gets a full stop added for the user.
  const auto allowed = desktop->allow_foreground();
  if (!allowed) return std::unexpected(allowed.error() + ".");
  return json(std::string(*allowed ? kCountedNow : kCountedAtLogin)).dump();
}

OfferReply allow_snapshot(App& app) {
  const auto state = app.registered();
  Desktop* desktop = app.desktop();
  if (!state || !desktop) return std::unexpected(std::string(kNotReady));
  // Set before the thread starts, so a facts answer asked while the desktop's question is still
  // open no longer offers the snapshot.
  app.set_snapshot_asked();
  try {
    // The thread is detached and holds app by reference and the desktop by pointer, so both must
    // outlive it; the store handle and the data folder path are captured by copy.
    std::thread([&app, desktop, store = state->store, dir = state->data_dir.path] {
      ask_for_snapshot(*desktop, store, dir, today_key());
      (void)app.shell().emit_all(kDaysChanged, kNullPayload);
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws system_error when it cannot start a thread; the user is then told the
    // desktop could not be asked.
    return std::unexpected(std::string(kCannotAsk));
  }
  return json(std::string(kAsked)).dump();
}

}  // namespace ostrel
