#include "store/engine/collation.h"

#include <string_view>

#include "store/backend/module_loader.h"
#include "store/engine/kept_keys.h"

namespace store {
namespace {

// Appends `utf8` so that memcmp orders it by bytes (and so by code point) with no zero byte:
// 0x00..0xFD become 0x01..0xFE, and 0xFE and 0xFF become 0xFF 0x01 and 0xFF 0x02.
void AppendByteTiebreak(std::string_view utf8, std::string* key) {
  for (unsigned char c : utf8) {
    if (c < 0xFE) {
      key->push_back(static_cast<char>(c + 1));
    } else {
      key->push_back('\xFF');
      key->push_back(static_cast<char>(c - 0xFD));
    }
  }
}

// Texts up to this long have their keys kept, up to this many bytes of them in all: the
// texts of a column are mostly few and repeated (regions, names, tags), and making the key of one
// costs far more than looking it up. Past the limit the kept keys are dropped and kept anew.
constexpr size_t kKeptTextBytes = 64;
constexpr size_t kKeptBytes = size_t{1} << 20;

}  // namespace

struct Collator::Impl {
  const CollationModule* module = nullptr;
  std::unique_ptr<IcuCollator> icu;
  // The key of each short text, as AppendKey gives it; see kKeptBytes.
  KeptKeys kept{kKeptBytes};
  std::string made;  // a key being made to be kept

  // Appends the key of `utf8`: ICU's key of its compared form without the zero terminator, our
  // level separator 0x01, which is below every weight byte as ICU's terminator would be, and the
  // compared form's bytes as the tiebreak.
  void AppendKey(std::string_view utf8, std::string* key);
};

void Collator::Impl::AppendKey(std::string_view utf8, std::string* key) {
  std::string storage;
  const std::string_view form = module->compared_form(utf8, &storage);
  icu->AppendKey(form, key);
  key->push_back('\x01');
  AppendByteTiebreak(form, key);
}

Collator::Collator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Collator::~Collator() = default;

Error Collator::Create(std::unique_ptr<Collator>* out) {
  auto impl = std::make_unique<Impl>();
  if (Error e = LoadCollationModule(&impl->module)) return e;
  if (Error e = impl->module->create_collator(&impl->icu)) return e;
  out->reset(new Collator(std::move(impl)));
  return Error();
}

void Collator::AppendSortKey(std::string_view utf8, std::string* key) const {
  Impl& impl = *impl_;
  if (utf8.size() > kKeptTextBytes) return impl.AppendKey(utf8, key);
  std::string_view kept;
  if (!impl.kept.Find(utf8, &kept)) {
    impl.made.clear();
    impl.AppendKey(utf8, &impl.made);
    impl.kept.Keep(utf8, impl.made);
    kept = impl.made;
  }
  key->append(kept);
}

bool Collator::Equal(std::string_view a, std::string_view b) const {
  if (a == b) return true;
  std::string a_storage, b_storage;
  return ComparedForm(a, &a_storage) == ComparedForm(b, &b_storage);
}

std::string_view Collator::ComparedForm(std::string_view utf8, std::string* storage) const {
  return impl_->module->compared_form(utf8, storage);
}

std::string Collator::Version() const { return "icu-root-tertiary-nfc/" + impl_->icu->Version(); }

Error FoldName(std::string_view utf8, std::string* folded) {
  const CollationModule* module = nullptr;
  if (Error e = LoadCollationModule(&module)) return e;
  module->fold_name(utf8, folded);
  return Error();
}

}  // namespace store
