// The diaries of several machines as one: per day the sums of what each
// counted, the one rating the person gave last, and one snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "diary/days_json.h"

namespace ostrel {

struct MachineDiary {
  std::string id;
  std::string name;
  DayMap days;
  // The days whose snapshot of this machine can be shown here.
  std::set<std::string, std::less<>> shots;
};

struct MergedDiary {
  DayMap days;
  // Per day with a snapshot, the machine whose snapshot it is.
  std::map<std::string, std::string, std::less<>> shot_from;
};

// Clicks, screen seconds and each program's seconds are added up; clicks
// count only where every machine with that day counted them; the rating is
// the one set last, a rating without its time counting as set at `now_ms`,
// ties going to the greater machine id; the snapshot is that of the machine
// with the most screen time that day among those whose snapshot is here.
MergedDiary merge_diaries(std::span<const MachineDiary* const> machines, std::uint64_t now_ms);
MergedDiary merge_diaries(std::span<const MachineDiary> machines, std::uint64_t now_ms);

// Each machine's record of the day, in the machines' order.
struct MachineDay {
  const MachineDiary* machine = nullptr;
  const Day* day = nullptr;
};
std::vector<MachineDay> machines_on(std::span<const MachineDiary* const> machines,
                                    std::string_view day);
// The machine whose snapshot the merged day shows, as merge_diaries picks it.
std::optional<std::string> shot_machine(std::span<const MachineDiary* const> machines,
                                        std::string_view day);

struct AdoptedRating {
  std::string day;
  float rating = 0;
  std::optional<std::uint64_t> rated_at;
};
// The ratings of `others` that win over this machine's own (as the merge
// decides), to be taken into its diary so that they outlive the machine they
// were given on. Counters are never taken: they would be counted twice.
std::vector<AdoptedRating> ratings_to_adopt(const DayMap& own, std::string_view own_id,
                                            std::span<const MachineDiary* const> others,
                                            std::uint64_t now_ms);

}  // namespace ostrel
