#include "store/engine/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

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

}  // namespace

struct Collator::Impl {
  std::unique_ptr<icu::Collator> icu;
};

Collator::Collator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Collator::~Collator() = default;

Error Collator::Create(std::unique_ptr<Collator>* out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> icu(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || icu == nullptr) {
    return Error(kInternal, std::string("cannot create the collator: ") + u_errorName(status));
  }
  // Tertiary: case and accents rank below letters. Texts equal at that strength are told apart
  // by their bytes afterwards, which keeps canonically equivalent spellings distinct too.
  icu->setStrength(icu::Collator::TERTIARY);
  auto impl = std::make_unique<Impl>();
  impl->icu = std::move(icu);
  out->reset(new Collator(std::move(impl)));
  return Error();
}

void Collator::AppendSortKey(std::string_view utf8, std::string* key) const {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  uint8_t stack[256];
  int32_t length = impl_->icu->getSortKey(text, stack, sizeof stack);
  const uint8_t* bytes = stack;
  std::vector<uint8_t> heap;
  if (length > static_cast<int32_t>(sizeof stack)) {
    heap.resize(length);
    length = impl_->icu->getSortKey(text, heap.data(), length);
    bytes = heap.data();
  }
  // The ICU key ends in its zero terminator; drop it so the key has no zero byte. Its last level
  // is followed by our level separator, 0x01, which is below every weight byte, as ICU's own
  // terminator would be.
  if (length > 0 && bytes[length - 1] == 0) --length;
  key->append(reinterpret_cast<const char*>(bytes), length);
  key->push_back('\x01');
  AppendByteTiebreak(utf8, key);
}

bool Collator::Equal(std::string_view a, std::string_view b) const {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order =
      impl_->icu->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  return U_SUCCESS(status) && order == UCOL_EQUAL;
}

std::string Collator::Version() const {
  UVersionInfo version;
  impl_->icu->getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return std::string("icu-root-tertiary-bytes/") + text;
}

}  // namespace store
