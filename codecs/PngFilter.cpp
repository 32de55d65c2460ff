#include "codecs/PngFilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEPO_PNG_X86 1
#endif

namespace kepo::png {

namespace {

using u8 = std::uint8_t;

void sub_plain(u8 *row, std::size_t n, int bpp)
{
    for (std::size_t i = std::size_t(bpp); i < n; ++i)
        row[i] = u8(row[i] + row[i - std::size_t(bpp)]);
}

void up_plain(u8 *row, const u8 *prior, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        row[i] = u8(row[i] + prior[i]);
}

void avg_plain(u8 *row, const u8 *prior, std::size_t n, int bpp)
{
    const std::size_t b = std::size_t(bpp);
    for (std::size_t i = 0; i < b && i < n; ++i)
        row[i] = u8(row[i] + (prior[i] >> 1));
    for (std::size_t i = b; i < n; ++i)
        row[i] = u8(row[i] + ((row[i - b] + prior[i]) >> 1));
}

inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

void paeth_plain(u8 *row, const u8 *prior, std::size_t n, int bpp)
{
    const std::size_t b = std::size_t(bpp);
    for (std::size_t i = 0; i < b && i < n; ++i)
        row[i] = u8(row[i] + prior[i]);
    for (std::size_t i = b; i < n; ++i)
        row[i] = u8(row[i] + paeth(row[i - b], prior[i], prior[i - b]));
}

bool unfilter_plain(int type, u8 *row, const u8 *prior, std::size_t n, int bpp)
{
    switch (type) {
    case 0: return true;
    case 1: sub_plain(row, n, bpp); return true;
    case 2: up_plain(row, prior, n); return true;
    case 3: avg_plain(row, prior, n, bpp); return true;
    case 4: paeth_plain(row, prior, n, bpp); return true;
    default: return false;
    }
}

#ifdef KEPO_PNG_X86

// One pixel of B (3 or 4) bytes in the low lanes of a register, and back;
// B is a constant so that the copies compile to plain moves.
// The 3-byte case is built in a register: a copy through memory of part of
// a word stalls on every pixel.
template <int B> inline __m128i load_px(const u8 *p)
{
    std::uint32_t v;
    if (B == 4) {
        std::memcpy(&v, p, 4);
    } else {
        std::uint16_t lo;
        std::memcpy(&lo, p, 2);
        v = std::uint32_t(lo) | std::uint32_t(p[2]) << 16;
    }
    return _mm_cvtsi32_si128(int(v));
}

template <int B> inline void store_px(u8 *p, __m128i x)
{
    const std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(x));
    if (B == 4) {
        std::memcpy(p, &v, 4);
    } else {
        const std::uint16_t lo = std::uint16_t(v);
        std::memcpy(p, &lo, 2);
        p[2] = u8(v >> 16);
    }
}

// Pixel by pixel, the way the filters chain, with the bytes of one pixel side
// by side; only for 3 and 4 bytes a pixel (RGB and RGBA), the others run plain.
template <int B> void sub_sse2(u8 *row, std::size_t n)
{
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i + B <= n; i += B) {
        a = _mm_add_epi8(load_px<B>(row + i), a);
        store_px<B>(row + i, a);
    }
}

// The floor of the mean is the complement of the rounded-up mean of the
// complements; with the left pixel held complemented, one pixel waits on the
// one before for an average and a subtraction only.
template <int B> void avg_sse2(u8 *row, const u8 *prior, std::size_t n)
{
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i na = ones; // the left pixel, complemented
    for (std::size_t i = 0; i + B <= n; i += B) {
        const __m128i nb = _mm_xor_si128(load_px<B>(prior + i), ones);
        na = _mm_sub_epi8(_mm_avg_epu8(na, nb), load_px<B>(row + i));
        store_px<B>(row + i, _mm_xor_si128(na, ones));
    }
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int B> void paeth_sse2(u8 *row, const u8 *prior, std::size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero; // as 16-bit lanes
    for (std::size_t i = 0; i + B <= n; i += B) {
        const __m128i b = _mm_unpacklo_epi8(load_px<B>(prior + i), zero);
        const __m128i x = _mm_unpacklo_epi8(load_px<B>(row + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        const __m128i nearest = select(_mm_cmpeq_epi16(pa, least), a, select(_mm_cmpeq_epi16(pb, least), b, c));
        a = _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xFF));
        c = b;
        store_px<B>(row + i, _mm_packus_epi16(a, a));
    }
}

// The same choice with fewer steps from one pixel to the next: with
// d = a - c and e = b - c, Paeth picks a when d' >= |e| or d' <= -2|e|, else
// b when 2d' + |e| >= 0, else c, where d' is d with the sign of e (0 when e
// is). The bounds come from the row above alone, and x + b and x + c are
// ready before a is, so only a subtraction, a sign, the comparisons and the
// blends wait for the pixel before.
template <int B> __attribute__((target("avx2"))) void paeth_avx2(u8 *row, const u8 *prior, std::size_t n)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), low = _mm_set1_epi16(0xFF);
    __m128i a = zero, c = zero; // as 16-bit lanes
    for (std::size_t i = 0; i + B <= n; i += B) {
        const __m128i b = _mm_unpacklo_epi8(load_px<B>(prior + i), zero);
        const __m128i x = _mm_unpacklo_epi8(load_px<B>(row + i), zero);
        const __m128i e = _mm_sub_epi16(b, c), pa = _mm_abs_epi16(e);
        const __m128i aboveHi = _mm_sub_epi16(pa, one);                                          // a when d' > this
        const __m128i belowLo = _mm_sub_epi16(one, _mm_add_epi16(pa, pa));                       // a when d' < this
        const __m128i aboveMid = _mm_sub_epi16(zero, _mm_add_epi16(_mm_srli_epi16(pa, 1), one)); // b when d' > this
        const __m128i xb = _mm_and_si128(_mm_add_epi16(x, b), low), xc = _mm_and_si128(_mm_add_epi16(x, c), low);
        const __m128i xa = _mm_and_si128(_mm_add_epi16(x, a), low);
        const __m128i d = _mm_sign_epi16(_mm_sub_epi16(a, c), e);
        const __m128i pickA = _mm_or_si128(_mm_cmpgt_epi16(d, aboveHi), _mm_cmpgt_epi16(belowLo, d));
        const __m128i bOrC = _mm_blendv_epi8(xc, xb, _mm_cmpgt_epi16(d, aboveMid));
        a = _mm_blendv_epi8(bOrC, xa, pickA);
        c = b;
        store_px<B>(row + i, _mm_packus_epi16(a, a));
    }
}

void up_sse2(u8 *row, const u8 *prior, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(x, b));
    }
    up_plain(row + i, prior + i, n - i);
}

__attribute__((target("avx2"))) void up_avx2(u8 *row, const u8 *prior, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(prior + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), _mm256_add_epi8(x, b));
    }
    up_plain(row + i, prior + i, n - i);
}

bool unfilter_simd(int type, u8 *row, const u8 *prior, std::size_t n, int bpp, bool avx2)
{
    if (type == 2) {
        if (avx2)
            up_avx2(row, prior, n);
        else
            up_sse2(row, prior, n);
        return true;
    }
    if (bpp != 3 && bpp != 4)
        return unfilter_plain(type, row, prior, n, bpp);
    const bool four = bpp == 4;
    switch (type) {
    case 0: return true;
    case 1: four ? sub_sse2<4>(row, n) : sub_sse2<3>(row, n); return true;
    case 3: four ? avg_sse2<4>(row, prior, n) : avg_sse2<3>(row, prior, n); return true;
    case 4:
        if (avx2)
            four ? paeth_avx2<4>(row, prior, n) : paeth_avx2<3>(row, prior, n);
        else
            four ? paeth_sse2<4>(row, prior, n) : paeth_sse2<3>(row, prior, n);
        return true;
    default: return false;
    }
}

FilterCode best_code()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return FilterCode::Avx2;
    return __builtin_cpu_supports("sse2") ? FilterCode::Sse2 : FilterCode::Plain;
}

#else

FilterCode best_code() { return FilterCode::Plain; }

#endif

} // namespace

FilterCode best_filter_code()
{
    static const FilterCode best = best_code();
    return best;
}

FilterCode usable_filter_code(FilterCode code)
{
    return int(code) > int(best_filter_code()) ? best_filter_code() : code;
}

bool unfilter_row(int type, std::uint8_t *row, const std::uint8_t *prior, std::size_t bytes, int bpp, FilterCode code)
{
#ifdef KEPO_PNG_X86
    if (code != FilterCode::Plain)
        return unfilter_simd(type, row, prior, bytes, bpp, code == FilterCode::Avx2);
#else
    (void)code;
#endif
    return unfilter_plain(type, row, prior, bytes, bpp);
}

} // namespace kepo::png
