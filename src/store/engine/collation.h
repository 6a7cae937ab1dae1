// Unicode collation of texts: ICU's root collator turned into memcmp-ordered sort keys. Accents
// and case are lesser differences (apple, Apple, banana, Emil, Émile, Emma). A text is compared
// in its canonical composition (NFC), so canonically equivalent spellings ("é" precomposed or as e
// and a combining accent, combining marks in either order, a Hangul syllable or its jamo) get one
// key, while texts that are not equivalent never do. The collator version is recorded with stored
// keys, since keys change meaning between ICU versions and with these rules. ICU itself is in the
// collation module (collation/collation_module.h), which the first Collator loads.
//
// Threads: a Collator is used by one thread at a time (the index build gives each worker its
// own), since it keeps the keys of the short texts it met last; separate Collators share nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/error.h"

namespace store {

class Collator {
 public:
  // kCannotOpen when the collation module is missing or refused, saying which file and why.
  static Error Create(std::unique_ptr<Collator>* out);
  ~Collator();
  // Appends the sort key of `utf8`: no zero bytes inside. Invalid UTF-8 sorts as if each bad byte
  // were U+FFFD, and its key is still its own: the bad bytes stay in the tiebreak.
  void AppendSortKey(std::string_view utf8, std::string* key) const;
  // True when the texts get one sort key: identical or canonically equivalent. Texts that differ
  // in anything else, ignorable characters included, are told apart as their keys tell them.
  bool Equal(std::string_view a, std::string_view b) const;
  // Identifies the collation rules; equal versions give equal keys.
  std::string Version() const;
  // `utf8` as texts are compared: its canonical composition, with any bytes that are not UTF-8
  // kept where they are. Canonically equivalent texts, and only they, have equal forms. Returns
  // `utf8` itself when it is in that form already, as nearly every text is, and otherwise the
  // form made in `*storage`.
  std::string_view ComparedForm(std::string_view utf8, std::string* storage) const;

 private:
  struct Impl;
  explicit Collator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `utf8` as view names are matched (ViewDefinition::Answers) in `*folded`: canonically equivalent
// names fold alike once case is set aside. kCannotOpen when the collation module is missing or
// refused.
Error FoldName(std::string_view utf8, std::string* folded);

}  // namespace store
