// Reading a finished document back: the zip container through libzip (which
// checks each entry's CRC as it reads its end), the XML parts by xmlcheck.
#include "packcheck.h"

#include <zip.h>

#include <vector>

#include "xmlcheck.h"

namespace {

// Reads a finished document back and reports the first thing wrong with it. checkpackage() opens
// the zip bytes read-only, passes each entry through readentry() and hands those whose names mark
// them as XML to xmlcheck; checkflat() gives its whole input to the same XML check. Both return
// true when nothing was found and otherwise leave the reason in `why`. The input is borrowed, not
// copied, so it must stay unchanged during the check.
bool xmlpart(const std::string& name) {
    auto ends = [&name](const std::string& tail) {
        return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends(".xml") || ends(".rels");
}

/// Reads entry `index` whole; false with the reason.
bool readentry(zip_t* archive, zip_uint64_t index, const std::string& name, std::string& text, std::string& why) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
        why = "entry " + name + " cannot be read: " + zip_strerror(archive);
        return false;
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) {
        why = "entry " + name + " cannot be read: " + zip_strerror(archive);
        return false;
    }
    text.clear();
    std::vector<char> chunk(65536);
    bool ok = true;
    // Reads on until libzip returns 0 instead of stopping at the stated size, because the CRC is
    // compared only when the end of the entry is reached. A mismatch then shows up as a negative
    // count.
    for (;;) {
        zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
        if (got < 0) {
            why = "entry " + name + " does not read back: " + zip_file_strerror(file);
            ok = false;
            break;
        }
        if (got == 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    if (ok && text.size() != st.size) {
        why = "entry " + name + " is shorter than its directory says";
        ok = false;
    }
    return ok;
}

}  // namespace

bool checkpackage(const std::string& bytes, std::string& why) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 means that the source neither copies nor frees `bytes`.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (archive == nullptr) {
        why = std::string("the package does not read back: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with the caller; a successful one gives it to the
        // archive.
        if (source) zip_source_free(source);
        return false;
    }
    zip_error_fini(&error);
    zip_int64_t entries = zip_get_num_entries(archive, 0);
    bool ok = entries > 0;
    if (!ok) why = "the package holds no entries";
    std::string text;
    for (zip_int64_t k = 0; ok && k < entries; ++k) {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(k), 0);
        // An entry without a readable name is reported by its index, such as "#3".
        std::string name = entry ? entry : "#" + std::to_string(k);
        // `text` is reused from entry to entry; readentry() clears it before it appends.
        ok = readentry(archive, static_cast<zip_uint64_t>(k), name, text, why);
        if (ok && xmlpart(name)) {
            std::string wrong = xmlcheck::check(text);
            if (!wrong.empty()) {
                why = "entry " + name + " is not well-formed XML (" + wrong + ")";
                ok = false;
            }
        }
    }
    zip_discard(archive);  // frees the source too
    return ok;
}

bool checkflat(const std::string& bytes, std::string& why) {
    std::string wrong = xmlcheck::check(bytes);
    if (wrong.empty()) return true;
    why = "the document is not well-formed XML (" + wrong + ")";
    return false;
}
