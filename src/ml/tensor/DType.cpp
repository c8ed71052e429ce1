#include "ml/tensor/DType.h"

#include <cmath>

namespace quelton::ml {

namespace {
struct DTypeInfo
{
    DType type;
    std::string_view name;
    size_t size;
};
constexpr DTypeInfo kTypes[] = {
    {DType::F64, "F64", 8},   {DType::F32, "F32", 4}, {DType::F16, "F16", 2}, {DType::BF16, "BF16", 2},
    {DType::I64, "I64", 8},   {DType::I32, "I32", 4}, {DType::I16, "I16", 2}, {DType::I8, "I8", 1},
    {DType::U64, "U64", 8},   {DType::U32, "U32", 4}, {DType::U16, "U16", 2}, {DType::U8, "U8", 1},
    {DType::Bool, "BOOL", 1},
};
} // namespace

DType dtypeFromName(std::string_view name)
{
    for (const auto &info : kTypes)
        if (info.name == name)
            return info.type;
    return DType::Invalid;
}

std::string_view dtypeName(DType type)
{
    for (const auto &info : kTypes)
        if (info.type == type)
            return info.name;
    return "invalid";
}

size_t dtypeSize(DType type)
{
    for (const auto &info : kTypes)
        if (info.type == type)
            return info.size;
    return 0;
}

float f16ToFloat(uint16_t bits)
{
    const uint32_t sign = (bits >> 15) & 1u;
    const uint32_t exponent = (bits >> 10) & 0x1fu;
    const uint32_t mantissa = bits & 0x3ffu;
    float magnitude;
    if (exponent == 0)
        magnitude = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        magnitude = mantissa ? NAN : INFINITY;
    else
        magnitude = std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
    return sign ? -magnitude : magnitude;
}

uint16_t floatToF16(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const float magnitude = std::fabs(value);
    if (std::isnan(value))
        return sign | 0x7e00u;
    if (magnitude >= 65520.0f)
        return sign | 0x7c00u;
    if (magnitude < std::ldexp(1.0f, -14)) { // subnormal: units of 2^-24
        return sign | uint16_t(std::nearbyint(magnitude * std::ldexp(1.0f, 24)));
    }
    int exponent;
    const float fraction = std::frexp(magnitude, &exponent);          // [0.5, 1)
    uint32_t mantissa = uint32_t(std::nearbyint(fraction * 2048.0f)); // 11 bits incl. hidden
    if (mantissa == 2048) {
        mantissa = 1024;
        ++exponent;
    }
    const uint32_t biased = uint32_t(exponent - 1 + 15);
    if (biased >= 31)
        return sign | 0x7c00u;
    return uint16_t(sign | (biased << 10) | (mantissa & 0x3ffu));
}

} // namespace quelton::ml
