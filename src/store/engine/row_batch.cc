#include "store/engine/row_batch.h"

#include <cstring>
#include <string_view>

#include "store/engine/index_rows.h"
#include "util/coding.h"

namespace store {

Error AssembleBatch(const RowBatch& rows, std::string* batch, uint32_t* count) {
  const size_t start = batch->size();
  *count = 0;
  std::string_view rest = rows.rows;
  std::string_view previous = rows.previous_key;
  bool have_previous = rows.has_previous;
  auto damaged = [&] {
    batch->resize(start);
    *count = 0;
    return DamagedIndex(rows.view_id);
  };
  for (uint32_t i = 0; i < rows.count; ++i) {
    uint32_t header[4];
    if (rest.size() < kRowHeader) return damaged();
    std::memcpy(header, rest.data(), kRowHeader);
    const uint32_t id = header[0], checksum = header[1];
    if (rest.size() - kRowHeader < size_t{header[2]} + header[3]) return damaged();
    const std::string_view key = rest.substr(kRowHeader, header[2]);
    const std::string_view summary = rest.substr(kRowHeader + header[2], header[3]);
    rest.remove_prefix(kRowHeader + key.size() + summary.size());
    const auto* table = reinterpret_cast<const uint8_t*>(summary.data());
    if (summary.size() < 4 || util::DecodeFixed16(table) != summary.size() ||
        EntryChecksum(id, key, summary) != checksum || (have_previous && key <= previous)) {
      return damaged();
    }
    util::PutFixed32(batch, id);
    batch->append(summary);
    previous = key;
    have_previous = true;
    ++*count;
  }
  return rest.empty() ? Error() : damaged();
}

Error DamagedIndex(uint32_t view_id) {
  return Error(kDamaged, "the index of view number " + std::to_string(view_id));
}

}  // namespace store
