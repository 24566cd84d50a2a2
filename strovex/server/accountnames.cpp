#include "strovex/server/accountnames.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace Strovex {

namespace {

struct SpoofCloser
{
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// Opened once: its skeletons are read from const data, on any thread.
const USpoofChecker* spoofChecker()
{
    static const std::unique_ptr<USpoofChecker, SpoofCloser> checker([] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* opened = uspoof_open(&status);
        return U_FAILURE(status) ? nullptr : opened;
    }());
    return checker.get();
}

// Without ICU's data the name itself, folded: never less strict than comparing names.
QString skeletonOf(const std::u16string& text)
{
    const USpoofChecker* checker = spoofChecker();
    if (!checker)
        return QString::fromStdU16String(text);
    UErrorCode status = U_ZERO_ERROR;
    const UChar* data = reinterpret_cast<const UChar*>(text.data());
    const int32_t size = uspoof_getSkeleton(checker, 0, data, int32_t(text.size()), nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return QString::fromStdU16String(text);
    std::u16string skeleton(size_t(size), u'\0');
    status = U_ZERO_ERROR;
    uspoof_getSkeleton(checker, 0, data, int32_t(text.size()), reinterpret_cast<UChar*>(&skeleton[0]),
                       size, &status);
    return U_FAILURE(status) ? QString::fromStdU16String(text) : QString::fromStdU16String(skeleton);
}

std::u16string folded(const std::u16string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const UChar* data = reinterpret_cast<const UChar*>(text.data());
    const int32_t size = u_strFoldCase(nullptr, 0, data, int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return text;
    std::u16string out(size_t(size), u'\0');
    status = U_ZERO_ERROR;
    u_strFoldCase(reinterpret_cast<UChar*>(&out[0]), size, data, int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    return U_FAILURE(status) ? text : out;
}

} // namespace

QString accountNameSkeleton(const QString& name)
{
    // Invisible characters go, then the white space around what is left.
    const QVector<uint> points = name.toUcs4();
    std::vector<uint> kept;
    for (uint c : points) {
        if (!u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            kept.push_back(c);
    }
    size_t begin = 0;
    size_t end = kept.size();
    while (begin < end && u_isUWhiteSpace(UChar32(kept[begin])))
        ++begin;
    while (end > begin && u_isUWhiteSpace(UChar32(kept[end - 1])))
        --end;
    const QString trimmed = QString::fromUcs4(kept.data() + begin, int(end - begin));
    // Case first: the confusables table tells some capitals from small letters.
    const QString once = skeletonOf(folded(trimmed.toStdU16String()));
    // The skeleton's letters folded again, so that a capital it yields matches.
    return skeletonOf(folded(once.toStdU16String()));
}

} // namespace Strovex
