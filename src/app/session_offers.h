// The year view's line about what this desktop lets Ostrel record, and the
// two things it may offer there: to enable the GNOME Shell extension that
// names the foreground program, and to ask the desktop's leave for the daily
// snapshot while the user is looking. Each answer is JSON text for the page.
#pragma once

#include <expected>
#include <string>

#include "app/app.h"

namespace ostrel {

using OfferReply = std::expected<std::string, std::string>;

// null while there is nothing to tell; else what the desktop lets Ostrel see
// now, what the user may still allow, and whether the user refused the
// snapshot, which is told until dismissed.
OfferReply session_facts_answer(App& app);

// The line is not shown again in this run, nor a refusal it told.
void dismiss_session_facts(App& app);

// The text that tells what came of enabling the extension.
OfferReply count_programs(App& app);

// Forgets a refusal and makes the first request for a picture, on a thread of
// its own since the desktop asks the user; the page hears "days-changed" once
// it is answered or has stopped waiting. The text that tells the user.
OfferReply allow_snapshot(App& app);

}  // namespace ostrel
