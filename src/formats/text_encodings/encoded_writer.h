// The writer of uuencoded and xxencoded texts (archive types 11 and 12): one section per file.
//
// Each file becomes a section "begin[-base64] <mode> <name>", its encoded lines and an end line,
// with LF line ends, as the reader (encoded_archive.h) and the usual decoders of other programs
// expect them: uuencode sections are 45-byte lines led by their length character ("`" for 0),
// closed by the line "`" and "end"; xxencode the same in its own alphabet; base64 sections are
// plain base64 lines of 76 characters, "=" padded, closed by "====", so that any base64 decoder
// takes the lines as they stand.
//
// The mode is the item's Unix permission bits (set-uid, set-gid and sticky are never written;
// 644 when the item has no Unix mode) and the name its last path component, in UTF-8: a section
// has no folders. Entries without data of their own (folders, symbolic links) are left out.
#pragma once

#include "engine/archive_context.h"
#include "engine/archive_writer.h"
#include "io/stream.h"

#include <cstdint>

namespace zev::text_encodings {

class ZevEncodedWriter final : public ZevImpl<ZevArchiveWriter> {
public:
    static constexpr std::uint32_t kClassId = 0x5547;

    // `type` 11 or 12 is the type of the reloaded text; `variant` the six-bit variant of new
    // sections (1 uuencode, 2 base64, 3 xxencode). `context` receives the notifications and
    // `owner` owns the reloaded archive; either may be null. 104 for another type or variant.
    ZevEncodedWriter(ZevArchiveContext *context, ZevObject *owner, std::uint32_t type, int variant);

    void *QueryInterface(std::uint32_t id) override;

    // Takes the output (writable; 1003 for null).
    void BeginArchive(ZevStream *output) override;
    // A text of sections has no comment: ignored.
    void SetComment(const ZevString &) override {}
    // Writes one section of `source` (null: an empty file). Notifies 9 (begin with the announced
    // size, progress in bytes, end; an answer of 4 cancels with 4). 1003 without output, 1010
    // for a name that is empty or holds a line end, 104 when encryption is asked for (a text
    // section cannot hold it). On a failure the output is cut back to where the section began.
    void AddNewEntry(const ZevStat &record, ZevStream *source,
                     const ZevEntrySettings &settings) override;
    // Writes `item` of `old` decoded again as a section under `name` (its own when empty); a
    // section of an encoded text keeps its variant (base64 stays base64).
    void CopyOldEntry(ZevArchive *old, ZevItem *item, const ZevString &name) override;
    // Flushes and reads the text back with the reader of the writer's type (null when the
    // output cannot be read and sought). 1003 without output, 1012 when no section was written.
    ZevPtr<ZevArchive> FinishArchive() override;
    void SetThreads(unsigned) override {}
    void Upcoming(const ZevStat &, const ZevString &, const ZevEntrySettings &) override {}

    // Sections written so far, and bytes written to the output.
    std::uint32_t Sections() const noexcept { return m_sections; }
    std::uint64_t Position() const noexcept { return m_position; }

private:
    void writeSection(const ZevString &name, std::uint32_t unixMode, ZevStream *source,
                      std::uint64_t announced, int variant);
    void write(const std::string &text);
    std::int32_t notify(int kind, std::int32_t operation, const ZevString &text, std::uint64_t a,
                        std::uint64_t b = 0);

    ZevPtr<ZevArchiveContext> m_context;
    ZevPtr<ZevObject> m_owner;
    std::uint32_t m_type;
    int m_variant;
    ZevPtr<ZevStream> m_output;
    std::uint64_t m_position = 0;
    std::uint32_t m_sections = 0;
};

// The writer of archive type 11 (uuencode) or 12 (xxencode); 1001 for another type.
ZevPtr<ZevArchiveWriter> CreateEncodedArchiveWriter(std::uint32_t type, ZevArchiveContext *context,
                                                    ZevObject *owner);

// A writer of base64 sections ("begin-base64"), read back as archive type 11.
ZevPtr<ZevArchiveWriter> CreateBase64ArchiveWriter(ZevArchiveContext *context, ZevObject *owner);

} // namespace zev::text_encodings
