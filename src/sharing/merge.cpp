/*
 * Combines the day records of several machines into one diary. merge_diaries adds each machine's
 * counts into the merged day and keeps, per day, one Leader for the rating and one for the
 * snapshot, applied after all machines are seen. shot_machine and ratings_to_adopt use the same
 * comparisons, so they agree with the merge. Leaders point into the machines' diaries, which must
 * outlive the call.
 */
#include "sharing/merge.h"

#include <cmath>
#include <optional>
#include <tuple>

namespace ostrel {
namespace {

bool is_rated(const Day& day) {
  // A NaN or infinite rating counts as no rating.
  return day.rating && std::isfinite(*day.rating);
}

// What decides between two ratings of one day: the later time, then the
// greater machine id.
std::tuple<std::uint64_t, std::string_view> rating_rank(const Day& day, std::string_view id,
                                                        std::uint64_t now_ms) {
  // Tuples compare in order, time first: with now_ms 200, a rating without a time beats one rated
  // at 100, and at equal times the greater id wins.
  return {day.rated_at.value_or(now_ms), id};
}

struct Leader {
  std::string_view id;
  const Day* day = nullptr;
};

void add_counts(Day& into, const Day& from) {
  into.clicks += from.clicks;
  into.secs += from.secs;
  for (const auto& [name, secs] : from.apps) into.apps[name] += secs;
  // Counted clicks stop counting once any added day has not counted them.
  into.clicks_counted = into.clicks_counted && from.clicks_counted;
}

// Whether `day` of machine `id` shows its snapshot over the leader's: more
// screen time, then the greater id.
bool shown_over(const Leader& leader, const Day& day, std::string_view id) {
  // A strict comparison of seconds, then id, so with distinct ids the winner does not depend on
  // the machines' order; an empty leader always gives way.
  return !leader.day || std::tie(leader.day->secs, leader.id) < std::tie(day.secs, id);
}

}  // namespace

std::vector<MachineDay> machines_on(std::span<const MachineDiary* const> machines,
                                    std::string_view day) {
  std::vector<MachineDay> found;
  for (const MachineDiary* machine : machines)
    if (const auto record = machine->days.find(std::string(day)); record != machine->days.end())
      found.push_back({machine, &record->second});
  return found;
}

std::optional<std::string> shot_machine(std::span<const MachineDiary* const> machines,
                                        std::string_view day) {
  Leader leader;
  for (const MachineDay& each : machines_on(machines, day))
    if (each.machine->shots.contains(day) && shown_over(leader, *each.day, each.machine->id))
      leader = {each.machine->id, each.day};
  if (!leader.day) return std::nullopt;
  return std::string(leader.id);
}

MergedDiary merge_diaries(std::span<const MachineDiary> machines, std::uint64_t now_ms) {
  std::vector<const MachineDiary*> each;
  for (const MachineDiary& machine : machines) each.push_back(&machine);
  return merge_diaries(each, now_ms);
}

MergedDiary merge_diaries(std::span<const MachineDiary* const> machines, std::uint64_t now_ms) {
  MergedDiary merged;
  std::map<std::string_view, Leader> rated;
  std::map<std::string_view, Leader> shown;
  for (const MachineDiary* each : machines) {
    const MachineDiary& machine = *each;
    for (const auto& [key, day] : machine.days) {
      // operator[] creates the merged day, so every key later found in rated and shown is present
      // in merged.days.
      add_counts(merged.days[key], day);
      if (is_rated(day)) {
        Leader& leader = rated[key];
        if (!leader.day || rating_rank(*leader.day, leader.id, now_ms) <
                               rating_rank(day, machine.id, now_ms))
          leader = {machine.id, &day};
      }
      if (machine.shots.contains(key)) {
        Leader& leader = shown[key];
        if (shown_over(leader, day, machine.id)) leader = {machine.id, &day};
      }
    }
  }
  for (const auto& [key, leader] : rated) {
    // Only the rating and its time come from the leader; the summed counts stay.
    Day& day = merged.days.find(std::string(key))->second;
    day.rating = leader.day->rating;
    day.rated_at = leader.day->rated_at;
  }
  for (const auto& [key, leader] : shown) {
    merged.days.find(std::string(key))->second.shot = true;
    merged.shot_from.emplace(std::string(key), std::string(leader.id));
  }
  return merged;
}

std::vector<AdoptedRating> ratings_to_adopt(const DayMap& own, std::string_view own_id,
                                            std::span<const MachineDiary* const> others,
                                            std::uint64_t now_ms) {
  std::map<std::string_view, Leader> winners;
  for (const MachineDiary* each : others) {
    const MachineDiary& machine = *each;
    // This machine's own diary, if listed among the others, takes no part.
    if (machine.id == own_id) continue;
    for (const auto& [key, day] : machine.days) {
      if (!is_rated(day)) continue;
      Leader& leader = winners[key];
      if (!leader.day ||
          rating_rank(*leader.day, leader.id, now_ms) < rating_rank(day, machine.id, now_ms))
        leader = {machine.id, &day};
    }
  }
  std::vector<AdoptedRating> adopted;
  for (const auto& [key, leader] : winners) {
    const auto mine = own.find(std::string(key));
    if (mine != own.end() && is_rated(mine->second)) {
      const Day& day = mine->second;
      // Already the same rating: nothing to take, whoever gave it.
      if (day.rating == leader.day->rating && day.rated_at == leader.day->rated_at) continue;
      // Otherwise the rating is taken only when the other ranks higher: at equal times of 500, an
      // id starting with "ff" wins over one starting with "aa".
      if (!(rating_rank(day, own_id, now_ms) < rating_rank(*leader.day, leader.id, now_ms)))
        continue;
    }
    // A day this machine has no record of, or has not rated, comes straight here and takes the
    // winner's rating.
    adopted.push_back({std::string(key), *leader.day->rating, leader.day->rated_at});
  }
  return adopted;
}

}  // namespace ostrel
