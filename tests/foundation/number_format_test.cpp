// Numbers grouped as the user's locale groups them.
#include "foundation/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace zev {
namespace {

// Sets LC_NUMERIC for the life of the object.
class NumericLocale {
public:
    explicit NumericLocale(const char *name)
    {
        const char *current = std::setlocale(LC_NUMERIC, nullptr);
        m_saved = current ? current : "C";
        m_ok = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~NumericLocale() { std::setlocale(LC_NUMERIC, m_saved.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok = false;
};

TEST(GroupedNumber, FollowsTheLocale)
{
    {
        NumericLocale c("C");
        EXPECT_EQ(GroupedNumber(18342), u"18342");
    }
    NumericLocale french("fr_FR.UTF-8");
    if (!french.ok())
        GTEST_SKIP() << "the fr_FR.UTF-8 locale is not installed";
    // glibc's French groups by three with a narrow no-break space.
    const std::u16string sep = u"\u202f";
    EXPECT_EQ(GroupedNumber(18342), u"18" + sep + u"342");
    EXPECT_EQ(GroupedNumber(0), u"0");
    EXPECT_EQ(GroupedNumber(999), u"999");
    EXPECT_EQ(GroupedNumber(1000), u"1" + sep + u"000");
    EXPECT_EQ(GroupedNumber(18446744073709551615u), u"18" + sep + u"446" + sep + u"744" + sep +
                                                        u"073" + sep + u"709" + sep + u"551" + sep +
                                                        u"615");
}

} // namespace
} // namespace zev
