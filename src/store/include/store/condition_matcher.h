// Selection conditions judged outside a view build, for programs that pick entries or values by
// the same rules a view's selection follows (view_definition.h): the same collation, the same
// comparisons of numbers and time/dates. A ConditionMatcher owns its collator and is used by one
// thread at a time.
#pragma once

#include <memory>

#include "store/document.h"
#include "store/error.h"
#include "store/view_definition.h"

namespace store {

class ConditionMatcher {
 public:
  static Error Create(std::unique_ptr<ConditionMatcher>* out);
  ~ConditionMatcher();
  // Whether the value meets the condition; null stands for an absent value. The condition's
  // item is not looked at.
  bool Holds(const Condition& condition, const Value* value) const;

 private:
  explicit ConditionMatcher(std::unique_ptr<Collator> collator);
  std::unique_ptr<Collator> collator_;
};

}  // namespace store
