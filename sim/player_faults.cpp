#include "sim/player_faults.h"

namespace sim {

void FaultPlan::Add(const Rule& rule) {
  if (rule.count == 0 || rule.targets == 0) return;
  rules_.push_back(rule);
}

void FaultPlan::RefuseNext(ExchangeMask targets, protocol::DeviceError error, unsigned count,
                           unsigned skip) {
  Rule r;
  r.action = Action::kRefuse;
  r.targets = targets;
  r.skip = skip;
  r.count = count;
  r.error = error;
  Add(r);
}

void FaultPlan::SilenceNext(ExchangeMask targets, unsigned count, unsigned skip) {
  Rule r;
  r.action = Action::kSilence;
  r.targets = targets;
  r.skip = skip;
  r.count = count;
  Add(r);
}

void FaultPlan::DamageNextReply(std::size_t offset, unsigned char xor_mask, unsigned count,
                                unsigned skip) {
  Rule r;
  r.action = Action::kNone;
  r.targets = Mask(ExchangeKind::kRead);
  r.skip = skip;
  r.count = count;
  r.offset = offset;
  r.xor_mask = xor_mask;
  Add(r);
}

void FaultPlan::LeaveAt(unsigned exchange, Departure where, ExchangeMask targets) {
  if (exchange == 0) return;
  Rule r;
  r.action = Action::kLeave;
  r.targets = targets;
  r.skip = exchange - 1;
  r.count = 1;
  r.departure = where;
  Add(r);
}

FaultPlan::Decision FaultPlan::Take(ExchangeKind kind) {
  Decision decision;
  const ExchangeMask bit = Mask(kind);
  for (auto it = rules_.begin(); it != rules_.end();) {
    Rule& r = *it;
    if (r.action == Action::kNone || (r.targets & bit) == 0) {
      ++it;
      continue;
    }
    if (r.skip > 0) {
      --r.skip;
      ++it;
      continue;
    }
    if (decision.action != Action::kNone) {
      ++it;  // another rule acts on this exchange; this one waits
      continue;
    }
    decision.action = r.action;
    decision.error = r.error;
    decision.departure = r.departure;
    if (--r.count == 0) {
      it = rules_.erase(it);
    } else {
      ++it;
    }
  }
  return decision;
}

FaultPlan::Damage FaultPlan::TakeDamage() {
  Damage damage;
  for (auto it = rules_.begin(); it != rules_.end();) {
    Rule& r = *it;
    if (r.action != Action::kNone) {
      ++it;
      continue;
    }
    if (r.skip > 0) {
      --r.skip;
      ++it;
      continue;
    }
    if (damage.damage) {
      ++it;
      continue;
    }
    damage.damage = true;
    damage.offset = r.offset;
    damage.xor_mask = r.xor_mask;
    if (--r.count == 0) {
      it = rules_.erase(it);
    } else {
      ++it;
    }
  }
  return damage;
}

}  // namespace sim
