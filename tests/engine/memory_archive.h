// An archive type made for tests: items and their bytes live in memory. It exercises the
// format-neutral engine (selection, extraction, notifications) without any real format.
#pragma once

#include "engine/archive.h"
#include "io/memory_stream.h"

#include <functional>
#include <string>
#include <vector>

namespace zev::test {

class MemoryItem : public ZevItemBase {
public:
    std::vector<std::uint8_t> data;
};

// A link (kind 1 symbolic, 2 hard) whose target is another item of the archive (null: missing).
class MemoryLinkItem final : public MemoryItem, public ZevItemLink {
public:
    std::uint32_t kind = 1;
    ZevItem *target = nullptr;
    std::u16string targetName;

    std::uint32_t AddRef() override { return MemoryItem::AddRef(); }
    std::uint32_t Release() override { return MemoryItem::Release(); }
    void *QueryInterface(std::uint32_t id) override
    {
        if (id == ZevItemLink::kInterfaceId)
            return static_cast<ZevItemLink *>(this);
        return MemoryItem::QueryInterface(id);
    }
    std::uint32_t GetLinkKind() override { return kind; }
    std::uint32_t GetLinkTarget(ZevString &out) override
    {
        out = ZevString(std::u16string_view(targetName));
        return kind;
    }
    ZevItem *ResolveLink(bool) override { return target; }
};

class MemoryArchive final : public ZevArchiveBase {
public:
    explicit MemoryArchive(ZevObject *owner, std::uint32_t flags = 0, std::uint32_t type = 4)
        : ZevArchiveBase(owner, flags), m_type(type)
    {
    }

    // Items met in archive order by ReadSequentially (for sequential-only archives).
    std::vector<std::u16string> sequence;

    // Adds a file (or, with a name ending in "/", a folder) with the given bytes and time.
    ZevItem *Add(const std::u16string &name, const std::string &bytes = {},
                 ZevTime modified = ZevTime::FromUnixTime(1700000000))
    {
        auto item = ZevMake<MemoryItem>();
        const bool folder = !name.empty() && name.back() == u'/';
        item->SetName(name.c_str());
        item->data.assign(bytes.begin(), bytes.end());
        item->SetUncompressedSize(bytes.size());
        item->SetCompressedSize(bytes.size());
        item->SetTime(modified, kTimeLastWrite);
        item->SetAttributes(folder ? attr::kDirectory : attr::kArchive);
        return Root().InsertItem(item.get(), 0);
    }

    // Adds a link item to `target` (null: a link whose target is missing).
    ZevItem *AddLink(const std::u16string &name, ZevItem *target, std::uint32_t kind)
    {
        auto item = ZevMake<MemoryLinkItem>();
        item->SetName(name.c_str());
        item->kind = kind;
        item->target = target;
        item->targetName = target ? target->GetOwnName().View().data() : u"missing";
        item->SetTime(ZevTime::FromUnixTime(1700000000), kTimeLastWrite);
        item->SetAttributes(attr::kArchive);
        ZevItem *filed = Root().InsertItem(item.get(), 0);
        filed->ChangeProperties(item_prop::kLink, 0);
        return filed;
    }

    // Replaces the copy of an item's data into its output (a decoder that fails, a volume that
    // takes less); null: the plain copy.
    std::function<void(ZevItem *, ZevStream *, ZevStream *)> decode;

    void DecodeItem(ZevArchiveContext *context, ZevItem *item, ZevStream *input,
                    ZevStream *output) override
    {
        if (decode && input && output)
            decode(item, input, output);
        else
            ZevArchiveBase::DecodeItem(context, item, input, output);
    }

    std::uint32_t GetType() override { return m_type; }
    void Load(ZevArchiveContext *) override {}
    void ReadSequentially(ZevArchiveContext *context, SequentialCallback callback, void *user,
                          std::uint32_t flags) override
    {
        m_reading = true;
        ZevArchiveBase::ReadSequentially(context, callback, user, flags);
        m_reading = false;
    }

    void OpenItemStream(ZevPtr<ZevStream> &out, ZevArchiveContext *, ZevItem *item,
                        std::uint32_t) override
    {
        // A sequential-only archive can give an item's data only while the walk passes it.
        if ((GetFlags() & archive_flag::kSequentialOnly) && !m_reading)
            throw ZevException(err::kBadSeek);
        if (item)
            sequence.push_back(item->GetOwnName().View().data());
        if (item && openFails)
            openFails(item);
        auto *memory = dynamic_cast<MemoryItem *>(item);
        if (!memory) {
            out.reset();
            return;
        }
        ++opened;
        out = CreateMemoryStream(memory->data).get();
    }

    int opened = 0;
    // Called before an item's data are given out; may throw (a password refused, damage).
    std::function<void(ZevItem *)> openFails;

private:
    std::uint32_t m_type;
    bool m_reading = false;
};

} // namespace zev::test
