#include "store/engine/collation.h"

#include <unicode/bytestream.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <new>
#include <string_view>
#include <vector>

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

const icu::Normalizer2* Composition(UErrorCode* status) {
  return icu::Normalizer2::getNFCInstance(*status);
}

// Texts up to this long have their keys kept, up to this many bytes of them in all: the
// texts of a column are mostly few and repeated (regions, names, tags), and making the key of one
// costs far more than looking it up. Past the limit the kept keys are dropped and kept anew.
constexpr size_t kKeptTextBytes = 64;
constexpr size_t kKeptBytes = size_t{1} << 20;

}  // namespace

std::string_view ComparedForm(std::string_view utf8, std::string* storage) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = Composition(&status);
  const icu::StringPiece piece(utf8.data(), static_cast<int32_t>(utf8.size()));
  if (U_SUCCESS(status) && nfc->isNormalizedUTF8(piece, status)) return utf8;
  // ICU's UTF-8 normalizer copies ill-formed sequences through unchanged, as inert characters,
  // which keeps a text with bad bytes apart from every other.
  storage->clear();
  icu::StringByteSink<std::string> sink(storage);
  if (U_SUCCESS(status)) nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  // Collator::Create made sure the normalizer's data is there, so only memory can run out here.
  if (U_FAILURE(status)) throw std::bad_alloc();
  return *storage;
}

struct Collator::Impl {
  std::unique_ptr<icu::Collator> icu;
  // The key of each short text, as AppendKey gives it; see kKeptBytes.
  KeptKeys kept{kKeptBytes};
  std::string made;  // a key being made to be kept

  // Appends the key of `utf8`: ICU's key of its compared form without the zero terminator, our
  // level separator 0x01, which is below every weight byte as ICU's terminator would be, and the
  // compared form's bytes as the tiebreak.
  void AppendKey(std::string_view utf8, std::string* key);
  // Appends ICU's key of `utf8` without its zero terminator.
  void AppendIcuKey(std::string_view utf8, std::string* key);
};

void Collator::Impl::AppendKey(std::string_view utf8, std::string* key) {
  std::string storage;
  const std::string_view form = ComparedForm(utf8, &storage);
  AppendIcuKey(form, key);
  key->push_back('\x01');
  AppendByteTiebreak(form, key);
}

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
  if (Composition(&status) == nullptr || U_FAILURE(status)) {
    return Error(kInternal,
                 std::string("cannot load Unicode normalization: ") + u_errorName(status));
  }
  // Tertiary: case and accents rank below letters. Texts equal at that strength are told apart
  // by the bytes of their compared forms afterwards. A composed text can still hold marks out of
  // the order ICU needs (a composed accent above before a mark below): ICU's normalization puts
  // them right, at the cost of a check that finds nothing to do in nearly every text.
  icu->setStrength(icu::Collator::TERTIARY);
  icu->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  if (U_FAILURE(status)) {
    return Error(kInternal, std::string("cannot set up the collator: ") + u_errorName(status));
  }
  auto impl = std::make_unique<Impl>();
  impl->icu = std::move(icu);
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

std::string Collator::Version() const {
  UVersionInfo version;
  impl_->icu->getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return std::string("icu-root-tertiary-nfc/") + text;
}

}  // namespace store
