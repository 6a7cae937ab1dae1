#include "store/engine/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <functional>
#include <string_view>
#include <unordered_map>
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

// Texts up to this long have their ICU keys kept, up to this many bytes of them in all: the
// texts of a column are mostly few and repeated (regions, names, tags), and ICU's key of one
// costs far more than looking it up. Past the limit the kept keys are dropped and kept anew.
constexpr size_t kKeptTextBytes = 64;
constexpr size_t kKeptBytes = size_t{1} << 20;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

struct Collator::Impl {
  std::unique_ptr<icu::Collator> icu;
  // ICU's key of each text, without its terminator, by text; see kKeptBytes.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> kept;
  size_t kept_bytes = 0;

  // Appends ICU's key of `utf8` without its zero terminator.
  void AppendIcuKey(std::string_view utf8, std::string* key);
};

void Collator::Impl::AppendIcuKey(std::string_view utf8, std::string* key) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  uint8_t stack[256];
  int32_t length = icu->getSortKey(text, stack, sizeof stack);
  const uint8_t* bytes = stack;
  std::vector<uint8_t> heap;
  if (length > static_cast<int32_t>(sizeof stack)) {
    heap.resize(length);
    length = icu->getSortKey(text, heap.data(), length);
    bytes = heap.data();
  }
  if (length > 0 && bytes[length - 1] == 0) --length;
  key->append(reinterpret_cast<const char*>(bytes), length);
}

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
  // The ICU key ends in its zero terminator, dropped so the key has no zero byte. Its last level
  // is followed by our level separator, 0x01, which is below every weight byte, as ICU's own
  // terminator would be.
  Impl& impl = *impl_;
  if (utf8.size() <= kKeptTextBytes) {
    auto kept = impl.kept.find(utf8);
    if (kept == impl.kept.end()) {
      std::string icu_key;
      impl.AppendIcuKey(utf8, &icu_key);
      if (impl.kept_bytes + utf8.size() + icu_key.size() > kKeptBytes) {
        impl.kept.clear();
        impl.kept_bytes = 0;
      }
      impl.kept_bytes += utf8.size() + icu_key.size();
      kept = impl.kept.emplace(std::string(utf8), std::move(icu_key)).first;
    }
    key->append(kept->second);
  } else {
    impl.AppendIcuKey(utf8, key);
  }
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
