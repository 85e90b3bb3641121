// Reference counting, the smart pointer and the error-code contract.
#include "foundation/object.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

// Interface whose kInterfaceId, 77, is the id that ZevQuery and QueryInterface match against.
class Probe : public ZevObject {
public:
    static constexpr std::uint32_t kInterfaceId = 77;
    virtual int Value() = 0;
};

// Counts its destructions through the caller's int, so tests see exactly when the last reference
// went away.
class ProbeImpl final : public ZevImpl<Probe> {
public:
    explicit ProbeImpl(int *destroyed) : m_destroyed(destroyed) {}
    ~ProbeImpl() override { ++*m_destroyed; }
    int Value() override { return 5; }

private:
    int *m_destroyed;
};

TEST(ZevObject, ReleaseAtZeroAndOne)
{
    int destroyed = 0;
    auto *raw = new ProbeImpl(&destroyed); // count 0: nobody owns it yet
    EXPECT_EQ(raw->Release(), 0u) << "release at count 0 must do nothing";
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(raw->AddRef(), 1u);
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    // Only the step from 1 to 0 deletes the object; raw must not be touched after this Release.
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(ZevPtr, SelfAssignmentKeepsTheObject)
{
    int destroyed = 0;
    ZevPtr<Probe> p = ZevMake<ProbeImpl>(&destroyed);
    ZevPtr<Probe> &alias = p;
    // Both self-assignments, through a reference and through the raw pointer, must leave the count
    // unchanged; releasing before taking the new reference would destroy the object here.
    p = alias;
    p = p.get();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(p->Value(), 5);
    p.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(ZevPtr, AssignmentReleasesTheOldTargetAfterTakingTheNew)
{
    int first = 0, second = 0;
    ZevPtr<Probe> a = ZevMake<ProbeImpl>(&first);
    ZevPtr<Probe> b = ZevMake<ProbeImpl>(&second);
    ZevPtr<Probe> c = a;
    // The old target loses one reference only; with c still holding it the count stays at 1, and c
    // = nullptr takes it to 0.
    a = b;
    EXPECT_EQ(first, 0) << "c still holds the first object";
    c = nullptr;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(ZevPtr, NullDereferenceThrows102)
{
    ZevPtr<Probe> empty;
    try {
        // Both operator-> and operator* on an empty pointer throw ZevException with code 102
        // rather than dereferencing null.
        empty->Value();
        FAIL() << "no exception";
    } catch (const ZevException &e) {
        EXPECT_EQ(e.code, 102);
    }
    EXPECT_THROW(*empty, ZevException);
}

TEST(ZevQuery, AnswersTheInterfaceIdOnly)
{
    int destroyed = 0;
    ZevPtr<Probe> p = ZevMake<ProbeImpl>(&destroyed);
    // ZevQuery answers the same pointer for id 77; any other id, such as 78, gives nullptr.
    EXPECT_EQ(ZevQuery<Probe>(p.get()), p.get());
    EXPECT_EQ(p->QueryInterface(78), nullptr);
    // The count is 1 from ZevMake, so AddRef answering 2 shows neither query added a reference;
    // the Release then restores 1 for p to drop.
    EXPECT_EQ(p->AddRef(), 2u) << "QueryInterface must not change the count";
    p->Release();
}

TEST(ZevException, FieldsAsConstructed)
{
    ZevException plain(104, nullptr);
    EXPECT_EQ(plain.code, 104);
    // A null text leaves hasText at 0 and both strings empty, while a non-null text sets hasText
    // to 1.
    EXPECT_EQ(plain.hasText, 0);
    EXPECT_TRUE(plain.text.Empty());
    EXPECT_TRUE(plain.detail.Empty());

    ZevException withText(1001, u"x");
    EXPECT_EQ(withText.hasText, 1);
    EXPECT_EQ(withText.text, u"x");

    ZevFileException missing(302, u"/no/such/file", 2);
    EXPECT_EQ(missing.code, 302);
    EXPECT_EQ(missing.hasText, 0) << "the path is stored without marking a text";
    EXPECT_EQ(missing.text, u"/no/such/file");
    EXPECT_EQ(missing.systemError, 2u);
}

// The numbers are shared with the dialogs library and with listeners: pin them.
TEST(ErrorCodes, NumbersArePinned)
{
    // Each pair puts the named constant beside its literal number, so renumbering any constant
    // fails here.
    const std::pair<int, int> codes[] = {
        {err::kCancelled, 4},          {err::kConversion, 100},    {err::kNoMemory, 101},
        {err::kNullObject, 102},       {err::kEmptyString, 103},   {err::kBadArgument, 104},
        {err::kNotSetUp, 105},         {err::kDecryptHeader, 106}, {err::kUnmappable, 107},
        {err::kUnexpected, 109},       {err::kStreamNotOpen, 201}, {err::kShortWrite, 202},
        {err::kNoVolume, 203},         {err::kCountTooLarge, 204}, {err::kBadSeek, 206},
        {err::kReadOfWriter, 207},     {err::kWriteOfReader, 208}, {err::kCannotSetSize, 209},
        {err::kFileSystem, 300},       {err::kExists, 301},        {err::kNotFound, 302},
        {err::kFolderNotFound, 303},   {err::kSeekFailed, 304},    {err::kReadFailed, 305},
        {err::kWriteFailed, 306},      {err::kAccessDenied, 307},  {err::kInUse, 308},
        {err::kWriteProtected, 309},   {err::kNoSpace, 310},       {err::kCurrentFolder, 314},
        {err::kCannotRemove, 317},     {err::kCodecFailed, 402},   {err::kBadData, 404},
        {err::kBadCode, 405},          {err::kUnknownType, 1001},  {err::kCheckFailed, 1002},
        {err::kNoOutput, 1003},        {err::kEntryExists, 1005},  {err::kEntryMissing, 1007},
        {err::kReadOnlyArchive, 1008}, {err::kWrongFormat, 1009},  {err::kInvalidName, 1010},
        {err::kTooManyItems, 1011},    {err::kEmptyArchive, 1012},
    };
    for (auto [actual, expected] : codes)
        EXPECT_EQ(actual, expected);
}

} // namespace
} // namespace zev
