#include "store/collation/icu_collation.h"

#include <unicode/bytestream.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <new>
#include <vector>

namespace store {
namespace {

const icu::Normalizer2* Composition(UErrorCode* status) {
  return icu::Normalizer2::getNFCInstance(*status);
}

icu::StringPiece Piece(std::string_view utf8) {
  return icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()));
}

class RootCollator : public IcuCollator {
 public:
  explicit RootCollator(std::unique_ptr<icu::Collator> icu) : icu_(std::move(icu)) {}

  void AppendKey(std::string_view utf8, std::string* key) override {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(Piece(utf8));
    uint8_t stack[256];
    int32_t length = icu_->getSortKey(text, stack, sizeof stack);
    const uint8_t* bytes = stack;
    std::vector<uint8_t> heap;
    if (length > static_cast<int32_t>(sizeof stack)) {
      heap.resize(length);
      length = icu_->getSortKey(text, heap.data(), length);
      bytes = heap.data();
    }
    if (length > 0 && bytes[length - 1] == 0) --length;
    key->append(reinterpret_cast<const char*>(bytes), length);
  }

  std::string Version() const override {
    UVersionInfo version;
    icu_->getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return text;
  }

 private:
  std::unique_ptr<icu::Collator> icu_;
};

}  // namespace

Error CreateIcuCollator(std::unique_ptr<IcuCollator>* out) {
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
  *out = std::make_unique<RootCollator>(std::move(icu));
  return Error();
}

std::string_view IcuComparedForm(std::string_view utf8, std::string* storage) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = Composition(&status);
  const icu::StringPiece piece = Piece(utf8);
  if (U_SUCCESS(status) && nfc->isNormalizedUTF8(piece, status)) return utf8;
  // ICU's UTF-8 normalizer copies ill-formed sequences through unchanged, as inert characters,
  // which keeps a text with bad bytes apart from every other.
  storage->clear();
  icu::StringByteSink<std::string> sink(storage);
  if (U_SUCCESS(status)) nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  // CreateIcuCollator made sure the normalizer's data is there, so only memory can run out here.
  if (U_FAILURE(status)) throw std::bad_alloc();
  return *storage;
}

void IcuFoldName(std::string_view utf8, std::string* folded) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(Piece(utf8));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status)) text = nfd->normalize(text, status);
  // Folding can leave marks out of their canonical order, so decomposed again.
  text.foldCase(U_FOLD_CASE_DEFAULT);
  if (U_SUCCESS(status)) text = nfd->normalize(text, status);
  // The normalizer's data comes with ICU's own; what is left to fail is memory.
  if (U_FAILURE(status)) throw std::bad_alloc();
  // Ill-formed input became U+FFFD in `text`, so the UTF-8 form matches exactly as it does.
  folded->clear();
  text.toUTF8String(*folded);
}

}  // namespace store
