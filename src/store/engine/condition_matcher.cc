/*
 * Tests a value against a Condition under collation rules: Create loads the Collator first, so a
 * failure returns before any matcher exists, and Holds lends that one Collator to each test.
 */
#include "store/condition_matcher.h"

#include "store/engine/collation.h"

namespace store {

Error ConditionMatcher::Create(std::unique_ptr<ConditionMatcher>* out) {
  std::unique_ptr<Collator> collator;
  if (Error e = Collator::Create(&collator)) return e;
  out->reset(new ConditionMatcher(std::move(collator)));
  return Error();
}

ConditionMatcher::ConditionMatcher(std::unique_ptr<Collator> collator)
    : collator_(std::move(collator)) {}
ConditionMatcher::~ConditionMatcher() = default;

bool ConditionMatcher::Holds(const Condition& condition, const Value* value) const {
  return condition.Holds(value, *collator_);
}

}  // namespace store
