// The .ods package built in memory with libzip, and entries of a container
// read and replaced in memory.
#include "odszip.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "odsdoc.h"

namespace {

// Adds a copy of the text as an entry; the entry's index, or -1.
zip_int64_t addentry(zip_t* archive, const char* name, const std::string& text) {
    // The last argument 0 leaves `text` with the caller: libzip reads it only when zip_close()
    // writes the archive and does not free it. The string must therefore live unchanged until
    // finished() has run.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (source == nullptr) return -1;
    zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // A successful add hands the source to the archive; after a failed one it still belongs to
    // this function and has to be freed here.
    if (index < 0) zip_source_free(source);
    return index;
}

// Serves errors that arise before there is an archive to ask. The message must be taken before
// zip_error_fini() releases the error.
std::string zipfailure(zip_error_t* error) {
    return std::string("zip: ") + zip_error_strerror(error);
}

// An archive over a buffer source holding `bytes` (empty for a new one); the
// buffer is kept for finished(). Null with the reason in `error`.
zip_t* openarchive(const std::string& bytes, zip_source_t*& buffer, std::string& error) {
    zip_error_t zerror;
    zip_error_init(&zerror);
    // The buffer source owns a copy of its own: writing it may free its data.
    void* copy = bytes.empty() ? nullptr : std::malloc(bytes.size());
    if (copy != nullptr) std::memcpy(copy, bytes.data(), bytes.size());
    if (!bytes.empty() && copy == nullptr) zip_error_set(&zerror, ZIP_ER_MEMORY, 0);
    // The flag 1 lets the source release the block with free(), hence malloc above. Empty `bytes`
    // give a null pointer of size 0, a valid empty source; when malloc failed, the create is
    // skipped so that the memory error set above is the one reported.
    buffer = bytes.empty() || copy != nullptr ? zip_source_buffer_create(copy, bytes.size(), 1, &zerror) : nullptr;
    if (buffer == nullptr) {
        std::free(copy);
        error = zipfailure(&zerror);
        zip_error_fini(&zerror);
        return nullptr;
    }
    // The archive takes over one reference when it opens and drops it when closed or discarded.
    // This second reference keeps the buffer alive afterwards, so finished() can read the written
    // container from it.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, bytes.empty() ? ZIP_TRUNCATE : 0, &zerror);
    if (archive == nullptr) {
        error = zipfailure(&zerror);
        zip_source_free(buffer);
        buffer = nullptr;
    }
    zip_error_fini(&zerror);
    return archive;
}

// Closes the archive into its buffer and moves the finished container to
// `bytes`; frees both. False with the reason in `error`.
bool finished(zip_t* archive, zip_source_t* buffer, std::string& bytes, std::string& error) {
    // Additions, replacements and deletions are only noted until here; zip_close() writes them
    // into the buffer. On success it also frees the archive, on failure it does not, so the
    // discard below is needed, after the message is read.
    if (zip_close(archive) != 0) {
        error = std::string("zip: ") + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    bool opened = zip_source_open(buffer) == 0;
    bool ok = opened && zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
    std::string out;
    if (ok) {
        out.assign(static_cast<std::size_t>(stat.size), '\0');
        // A short read counts as a failure too. `bytes` is assigned only after the whole container
        // has been read, so a failed call leaves the caller's container as it was.
        ok = zip_source_read(buffer, out.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    }
    if (!ok) error = std::string("zip: ") + zip_error_strerror(zip_source_error(buffer));
    if (opened) zip_source_close(buffer);
    zip_source_free(buffer);
    if (ok) bytes = std::move(out);
    return ok;
}

// The way out once an archive is open: it takes the message before the discard destroys it, drops
// all pending changes and releases the extra reference. The constant false lets callers return it
// directly.
bool failed(zip_t* archive, zip_source_t* buffer, std::string& error) {
    error = std::string("zip: ") + zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    return false;
}

}  // namespace

bool odspackage(const QvSheet& sheet, std::string_view name, std::string& bytes, std::string& error) {
    const std::string mimetype(ODSMIMETYPE);
    std::vector<OdsPart> parts = odsparts(sheet, name);
    zip_source_t* buffer = nullptr;
    zip_t* archive = openarchive(std::string(), buffer, error);
    if (archive == nullptr) return false;
    zip_int64_t first = addentry(archive, "mimetype", mimetype);
    bool ok = first >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(first), ZIP_CM_STORE, 0) == 0;
    // Entries keep the order in which they are added, so `mimetype` comes before the parts.
    // `parts` and `mimetype` are locals here because the archive reads their text during
    // finished().
    for (std::size_t k = 0; ok && k < parts.size(); ++k) ok = addentry(archive, parts[k].name.c_str(), parts[k].text) >= 0;
    if (!ok) return failed(archive, buffer, error);
    return finished(archive, buffer, bytes, error);
}

// Opens a private copy of the container, sizes `text` from the directory's entry and fills it with
// one read. The archive is discarded, not closed, since there is nothing to write back.
bool zipread(const std::string& bytes, const char* entry, std::string& text, std::string& error) {
    zip_source_t* buffer = nullptr;
    zip_t* archive = openarchive(bytes, buffer, error);
    if (archive == nullptr) return false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_file_t* file = nullptr;
    bool ok = zip_stat(archive, entry, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
              (file = zip_fopen(archive, entry, 0)) != nullptr;
    if (ok) {
        text.assign(static_cast<std::size_t>(stat.size), '\0');
        ok = zip_fread(file, text.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    }
    if (file != nullptr) zip_fclose(file);
    if (!ok) return failed(archive, buffer, error);
    zip_discard(archive);
    zip_source_free(buffer);
    return true;
}

bool zipreplace(std::string& bytes, const char* entry, const std::string& text, std::string& error) {
    zip_source_t* buffer = nullptr;
    zip_t* archive = openarchive(bytes, buffer, error);
    if (archive == nullptr) return false;
    zip_int64_t index = zip_name_locate(archive, entry, 0);
    if (index < 0) return failed(archive, buffer, error);
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (source == nullptr || zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0) != 0) {
        // Only a successful replace takes over the source, so after a failed one it is freed here,
        // before the archive goes.
        if (source != nullptr) zip_source_free(source);
        return failed(archive, buffer, error);
    }
    return finished(archive, buffer, bytes, error);
}

bool zipremove(std::string& bytes, const char* entry, std::string& error) {
    zip_source_t* buffer = nullptr;
    zip_t* archive = openarchive(bytes, buffer, error);
    if (archive == nullptr) return false;
    zip_int64_t index = zip_name_locate(archive, entry, 0);
    if (index < 0 || zip_delete(archive, static_cast<zip_uint64_t>(index)) != 0) return failed(archive, buffer, error);
    return finished(archive, buffer, bytes, error);
}
