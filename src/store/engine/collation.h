// Unicode collation of texts: ICU's root collator turned into memcmp-ordered sort keys. Accents
// and case are lesser differences (apple, Apple, banana, Emil, Émile, Emma); distinct texts never
// get equal keys. The collator version is recorded with stored keys, since keys change meaning
// between ICU versions.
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
  static Error Create(std::unique_ptr<Collator>* out);
  ~Collator();
  // Appends the sort key of `utf8`: no zero bytes inside. Invalid UTF-8 sorts as if each bad byte
  // were U+FFFD.
  void AppendSortKey(std::string_view utf8, std::string* key) const;
  // True when the texts sort as one before the byte tiebreak: identical, canonically equivalent
  // ("é" precomposed or as e and a combining accent), or differing only in ignorable characters.
  bool Equal(std::string_view a, std::string_view b) const;
  // Identifies the collation rules; equal versions give equal keys.
  std::string Version() const;

 private:
  struct Impl;
  explicit Collator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace store
