#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quelton::ml {

// Element types found in safetensors files. Zero means "invalid".
enum class DType
{
    Invalid = 0,
    F64,
    F32,
    F16,
    BF16,
    I64,
    I32,
    I16,
    I8,
    U64,
    U32,
    U16,
    U8,
    Bool,
};

DType dtypeFromName(std::string_view name); // "F32", "BF16", ...; Invalid if unknown
std::string_view dtypeName(DType type);
size_t dtypeSize(DType type); // bytes per element, 0 for Invalid

inline float bf16ToFloat(uint16_t bits)
{
    const uint32_t widened = uint32_t(bits) << 16;
    float value;
    std::memcpy(&value, &widened, sizeof value);
    return value;
}

// Round to nearest even, as the converters write bf16.
inline uint16_t floatToBf16(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7fffffffu) > 0x7f800000u)
        return uint16_t((bits >> 16) | 0x40); // quiet NaN
    bits += 0x7fffu + ((bits >> 16) & 1u);
    return uint16_t(bits >> 16);
}

float f16ToFloat(uint16_t bits);
uint16_t floatToF16(float value);

// Reads element i of a 16-bit float array of the given type (F16 or BF16).
inline float loadHalf(const void *data, size_t i, DType type)
{
    uint16_t bits;
    std::memcpy(&bits, static_cast<const unsigned char *>(data) + 2 * i, 2);
    return type == DType::BF16 ? bf16ToFloat(bits) : f16ToFloat(bits);
}

} // namespace quelton::ml
