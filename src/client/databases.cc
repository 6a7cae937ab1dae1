// Databases, views, view indexes and the batch read.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/read_position.h"
#include "client/registry.h"

namespace {

using client::Registry;

}  // namespace

// The handle is set to 0 before the path is looked at, so after a later failure the caller holds 0
// and not a leftover value.
Status OpenDatabase(const char* path, DatabaseHandle* out_database) {
  return client::Guarded([&](Registry& r) -> Status {
    if (out_database == nullptr) return r.Fail(kStatusBadArgument, "no place for the handle");
    *out_database = 0;
    if (path == nullptr) return r.Fail(kStatusBadArgument, "no database path");
    // The object belongs to this call until Add takes it, so a failed open destroys it on return.
    auto open = std::make_unique<client::OpenDatabase>();
    if (store::Error e = store::Database::Open(path, store::Database::Mode::kReadOnly,
                                               store::Options(), &open->database)) {
      return r.Fail(e);
    }
    DatabaseHandle handle = r.databases.Add(std::move(open));
    if (handle == 0) return r.Fail(kStatusOutOfMemory, "too many open databases");
    *out_database = handle;
    return kStatusOk;
  });
}

Status CloseDatabase(DatabaseHandle database) {
  return client::Guarded([&](Registry& r) -> Status {
    if (r.databases.Find(database) == nullptr) return r.Fail(kStatusBadHandle, "database");
    // Its view indexes borrow it, so they go first.
    std::vector<ViewIndexHandle> dependents;
    // The handles are gathered first and removed after the walk, because removing an object inside
    // ForEach would destroy it while it is being visited. Buffers already read from these indexes
    // are not touched; they hold their own bytes and stay until FreeBuffer.
    r.indexes.ForEach([&](ViewIndexHandle h, const client::OpenIndex& index) {
      if (index.database == database) dependents.push_back(h);
    });
    for (ViewIndexHandle h : dependents) r.indexes.Remove(h);
    r.databases.Remove(database);
    return kStatusOk;
  });
}

Status FindDesignElement(DatabaseHandle database, const char* name, uint16_t element_class,
                         const char* pattern, DocumentId* out_id, uint32_t /*reserved*/) {
  return client::Guarded([&](Registry& r) -> Status {
    if (out_id == nullptr || name == nullptr) return r.Fail(kStatusBadArgument, "no view name");
    *out_id = 0;
    client::OpenDatabase* open = r.databases.Find(database);
    if (open == nullptr) return r.Fail(kStatusBadHandle, "database");
    // Views are the only design elements this store keeps.
    if (element_class != 8 || pattern == nullptr || std::strcmp(pattern, "-G40n") != 0) {
      return r.Fail(kStatusBadArgument, "only views (class 8, \"-G40n\") can be looked up");
    }
    // The id lands in a local first, so the caller sees either 0 or the id of a view that was
    // found.
    uint32_t id = 0;
    if (store::Error e = open->database->FindView(name, &id)) return r.Fail(e);
    *out_id = id;
    return kStatusOk;
  });
}

Status OpenViewIndex(DatabaseHandle view_database, DatabaseHandle data_database, DocumentId view_id,
                     uint16_t /*flags*/, uint32_t /*reserved*/, ViewIndexHandle* out_index,
                     void* /*reserved1*/, void* /*reserved2*/, void* /*reserved3*/,
                     void* /*reserved4*/) {
  return client::Guarded([&](Registry& r) -> Status {
    if (out_index == nullptr) return r.Fail(kStatusBadArgument, "no place for the handle");
    *out_index = 0;
    client::OpenDatabase* open = r.databases.Find(view_database);
    if (open == nullptr) return r.Fail(kStatusBadHandle, "database");
    // Only one database is looked up, so the two handles have to be equal; the index then records
    // that one, which is what CloseDatabase compares to find its dependents.
    if (data_database != view_database) {
      return r.Fail(kStatusBadArgument, "a view's documents must be in its own database");
    }
    auto index = std::make_unique<client::OpenIndex>();
    index->database = view_database;
    // The nonce goes into the read token, so a position written for one index does not match
    // another that later gets the same handle value. After a wrap the counter goes on from 1,
    // passing over 0.
    index->nonce = r.next_nonce++;
    if (r.next_nonce == 0) r.next_nonce = 1;
    if (store::Error e = open->database->OpenViewReader(view_id, &index->reader)) {
      return r.Fail(e);
    }
    ViewIndexHandle handle = r.indexes.Add(std::move(index));
    if (handle == 0) return r.Fail(kStatusOutOfMemory, "too many open view indexes");
    *out_index = handle;
    return kStatusOk;
  });
}

Status CloseViewIndex(ViewIndexHandle index) {
  return client::Guarded([&](Registry& r) -> Status {
    // Remove hands ownership back, and the temporary dies within this condition, taking the reader
    // with it. Closing the same handle twice therefore gives kStatusBadHandle the second time.
    if (r.indexes.Remove(index) == nullptr) return r.Fail(kStatusBadHandle, "view index");
    return kStatusOk;
  });
}

// The caller passes a zeroed position first and then the same position again for each further
// batch, as long as kSignalMore is set. The reader itself remembers where it stands; the position
// only proves that the call continues the current walk.
Status ZOXReadEntries(ViewIndexHandle index, EntryPosition* position, uint16_t skip_navigator,
                      uint32_t skip_count, uint16_t return_navigator, uint32_t return_count,
                      uint32_t read_mask, BufferHandle* out_buffer, uint16_t* out_buffer_length,
                      uint32_t* out_skipped, uint32_t* out_count, uint16_t* out_signal_flags) {
  return client::Guarded([&](Registry& r) -> Status {
    // Cleared ahead of the checks, so a refused call leaves no handle or count from the batch
    // before. Each pointer is tested because the lengths, counts and flags are optional, and a
    // null out_buffer is refused only further down.
    if (out_buffer != nullptr) *out_buffer = 0;
    if (out_buffer_length != nullptr) *out_buffer_length = 0;
    if (out_skipped != nullptr) *out_skipped = 0;
    if (out_count != nullptr) *out_count = 0;
    if (out_signal_flags != nullptr) *out_signal_flags = 0;
    // Only the walk from the first entry to the last, returning ids and summaries, is supported.
    if (skip_navigator != 1 || skip_count != 1 || return_navigator != 1 ||
        return_count != 0xFFFFFFFF || read_mask != 0x2001) {
      return r.Fail(kStatusBadArgument, "unsupported navigation or read mask");
    }
    if (position == nullptr || out_buffer == nullptr) {
      return r.Fail(kStatusBadArgument, "no position or no place for the buffer");
    }
    client::OpenIndex* open = r.indexes.Find(index);
    if (open == nullptr) return r.Fail(kStatusBadHandle, "view index");
    // A new start advances the walk number before the token is written, so positions from an
    // earlier walk over the same index stop matching. Without that, an old position would carry on
    // from wherever the rewound reader now stands.
    if (position->Depth == 0 && position->Count == 0) {
      ++open->walk;
      open->reader->Rewind();
      client::WriteReadToken(index, open->nonce, open->walk, position);
    } else if (!client::ReadTokenMatches(index, open->nonce, open->walk, *position)) {
      return r.Fail(kStatusBadArgument, "the read position does not belong to this view index");
    }
    auto buffer = std::make_unique<client::Buffer>();
    uint32_t count = 0;
    bool more = false;
    if (store::Error e = open->reader->ReadBatch(&buffer->bytes, &count, &more)) return r.Fail(e);
    // Taken before the move, since the pointer is null afterwards.
    const size_t length = buffer->bytes.size();
    BufferHandle handle = r.buffers.Add(std::move(buffer));
    if (handle == 0) return r.Fail(kStatusOutOfMemory, "too many buffers in use");
    // Depth becomes 1 even when the batch is empty, so the position of an empty view no longer
    // looks like a fresh start. Count adds up over the walk: batches of 900 and 400 entries leave
    // 900 and then 1300, while out_count reports 900 and then 400.
    position->Depth = 1;
    position->Count += count;
    *out_buffer = handle;
    // The 16-bit length relies on ReadBatch keeping a batch within 65535 bytes.
    if (out_buffer_length != nullptr) *out_buffer_length = static_cast<uint16_t>(length);
    if (out_count != nullptr) *out_count = count;
    if (out_signal_flags != nullptr) *out_signal_flags = more ? kSignalMore : 0;
    return kStatusOk;
  });
}

void* LockBuffer(BufferHandle buffer) {
  // Declared outside the lambda, which can only return a Status; it stays null when the handle is
  // unknown.
  void* data = nullptr;
  client::Guarded([&](Registry& r) -> Status {
    client::Buffer* b = r.buffers.Find(buffer);
    if (b == nullptr) return r.Fail(kStatusBadHandle, "buffer");
    ++b->locks;
    // The pointer leads straight into the buffer's own bytes, with no copy made. It ends with
    // FreeBuffer, which does not consult the lock count, and not with UnlockBuffer.
    data = b->bytes.data();
    return kStatusOk;
  });
  return data;
}

void UnlockBuffer(BufferHandle buffer) {
  client::Guarded([&](Registry& r) -> Status {
    client::Buffer* b = r.buffers.Find(buffer);
    if (b == nullptr) return r.Fail(kStatusBadHandle, "buffer");
    // An unlock without a matching lock leaves the count at 0 and does not wrap or go negative.
    if (b->locks > 0) --b->locks;
    return kStatusOk;
  });
}

void FreeBuffer(BufferHandle buffer) {
  client::Guarded([&](Registry& r) -> Status {
    // The removed buffer is destroyed here, and its bytes with it, so pointers from LockBuffer end
    // at this call. With no return value, a bad handle shows only through what Fail records.
    if (r.buffers.Remove(buffer) == nullptr) return r.Fail(kStatusBadHandle, "buffer");
    return kStatusOk;
  });
}
