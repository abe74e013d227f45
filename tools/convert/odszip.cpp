// The .ods package built in memory with libzip.
#include "odszip.h"

#include <zip.h>

#include "odsdoc.h"

namespace {

// Adds a copy of the text as an entry; the entry's index, or -1.
zip_int64_t addentry(zip_t* archive, const char* name, const std::string& text) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (source == nullptr) return -1;
    zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) zip_source_free(source);
    return index;
}

std::string zipfailure(zip_error_t* error) {
    return std::string("zip: ") + zip_error_strerror(error);
}

}  // namespace

bool odspackage(const QvSheet& sheet, std::string_view name, std::string& bytes, std::string& error) {
    const std::string mimetype(ODSMIMETYPE);
    const std::string parts[4] = {manifestxml(), contentxml(sheet, name), stylesxml(), metaxml()};
    const char* names[4] = {"META-INF/manifest.xml", "content.xml", "styles.xml", "meta.xml"};

    zip_error_t zerror;
    zip_error_init(&zerror);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zerror);
    if (buffer == nullptr) {
        error = zipfailure(&zerror);
        zip_error_fini(&zerror);
        return false;
    }
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &zerror);
    if (archive == nullptr) {
        error = zipfailure(&zerror);
        zip_error_fini(&zerror);
        zip_source_free(buffer);
        return false;
    }
    zip_error_fini(&zerror);

    bool ok = true;
    zip_int64_t first = addentry(archive, "mimetype", mimetype);
    ok = first >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(first), ZIP_CM_STORE, 0) == 0;
    for (int k = 0; ok && k < 4; ++k) ok = addentry(archive, names[k], parts[k]) >= 0;
    if (!ok) {
        error = std::string("zip: ") + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }
    if (zip_close(archive) != 0) {
        error = std::string("zip: ") + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }

    // The finished container is the buffer source's data.
    zip_stat_t stat;
    zip_stat_init(&stat);
    bool opened = zip_source_open(buffer) == 0;
    ok = opened && zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
    if (ok) {
        bytes.assign(static_cast<std::size_t>(stat.size), '\0');
        ok = zip_source_read(buffer, bytes.data(), stat.size) == static_cast<zip_int64_t>(stat.size);
    }
    if (!ok) error = std::string("zip: ") + zip_error_strerror(zip_source_error(buffer));
    if (opened) zip_source_close(buffer);
    zip_source_free(buffer);
    return ok;
}
