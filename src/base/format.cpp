// The text formatter. One engine walks the format and hands each output character to an emit
// function: format_into stores into a bounded buffer, con_format (console/con_format.h) writes onto
// the screen.
//
// Integers follow the program's widths: a directive without "l" takes a 16-bit value (signed
// for "d", unsigned for "o", "u", "x"), with "l" a 32-bit value. Arguments carry their kind:
// a directive that finds no argument, or one of the other kind, reads a number as 0 and a
// string as empty, so no format can reach beyond what it was given. Widths are bounded so
// padding stays short; digits are converted into a local buffer sized for the longest number.
#include "base/format.h"

namespace {

constexpr char DIGITS[] = "0123456789abcdef";
constexpr int NO_PRECISION = 32767;
constexpr int MAX_WIDTH = 255;  // wider padding is cut to this

// The argument list as the engine walks it; a read past the end gives an empty argument.
struct ArgCursor {
    const FmtArg* args;
    size_t count;
    size_t position;

    FmtArg next() {
        FmtArg arg;
        if (position < count && args != nullptr) arg = args[position];
        ++position;
        return arg;
    }
};

int64_t number_of(const FmtArg& arg) { return arg.text != nullptr ? 0 : arg.value; }

// A "*" width or precision: the next argument as a 16-bit signed integer.
int star_value(ArgCursor& cursor) { return static_cast<int16_t>(number_of(cursor.next())); }

// Decimal digits of a width or precision, saturating at limit.
int read_digits(const char*& f, int limit) {
    int value = 0;
    while (*f >= '0' && *f <= '9') {
        value = value * 10 + (*f - '0');
        if (value > limit) value = limit;
        ++f;
    }
    return value;
}

// Digits of value in radix, most significant first, into out; returns their count.
int convert(uint32_t value, unsigned radix, char* out) {
    char reversed[32];
    int n = 0;
    do {
        reversed[n++] = DIGITS[value % radix];
        value /= radix;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

}  // namespace

void format_core(FmtEmit emit, void* context, const char* format, const FmtArg* args,
                 size_t arg_count) {
    if (format == nullptr) return;
    ArgCursor cursor{args, arg_count, 0};
    const char* f = format;
    while (*f != '\0') {
        if (*f != '%') {
            emit(context, *f++);
            continue;
        }
        ++f;
        size_t directive_start = cursor.position;
        bool left = false;
        char fill = ' ';
        int width = 0;
        int precision = NO_PRECISION;
        bool is_long = false;

        if (*f == '-') {
            left = true;
            ++f;
        }
        if (*f == '0') {
            fill = '0';
            ++f;
        }
        if (*f == '*') {
            width = star_value(cursor);
            ++f;
        } else {
            width = read_digits(f, MAX_WIDTH);
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                precision = star_value(cursor);
                ++f;
            } else {
                precision = read_digits(f, NO_PRECISION);
            }
        }
        if (*f == 'l') {
            is_long = true;
            ++f;
        }
        char conversion = *f;
        if (conversion == '\0') break;  // a directive cut off by the end of the format
        ++f;

        char digits[34];
        const char* text = digits;
        int length = 0;
        switch (conversion) {
        case 'c': {
            digits[0] = static_cast<char>(number_of(cursor.next()) & 0xFF);
            length = 1;
            break;
        }
        case 'd': {
            int64_t raw = number_of(cursor.next());
            int32_t value = is_long ? static_cast<int32_t>(raw) : static_cast<int16_t>(raw);
            uint32_t magnitude = static_cast<uint32_t>(value);
            if (value < 0) {
                digits[length++] = '-';
                magnitude = 0u - magnitude;
            }
            length += convert(magnitude, 10, digits + length);
            break;
        }
        case 'o':
        case 'u':
        case 'x': {
            int64_t raw = number_of(cursor.next());
            uint32_t value = is_long ? static_cast<uint32_t>(raw) : static_cast<uint16_t>(raw);
            unsigned radix = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
            length = convert(value, radix, digits);
            break;
        }
        case 's': {
            FmtArg arg = cursor.next();
            text = arg.text != nullptr ? arg.text : "";
            // Only as much of the string as the precision lets through is looked at.
            int limit = precision < 0 ? 0 : precision;
            while (length < limit && text[length] != '\0') ++length;
            break;
        }
        default:
            cursor.position = directive_start;
            digits[0] = conversion;
            length = 1;
            break;
        }

        if (precision < 0) precision = 0;
        if (length > precision) length = precision;
        if (width > MAX_WIDTH) width = MAX_WIDTH;
        int padding = width > length ? width - length : 0;
        if (!left) {
            for (int i = 0; i < padding; ++i) emit(context, fill);
        }
        for (int i = 0; i < length && text[i] != '\0'; ++i) emit(context, text[i]);
        if (left) {
            for (int i = 0; i < padding; ++i) emit(context, ' ');
        }
    }
}

namespace {

struct BufferSink {
    char* buffer;
    size_t size;
    size_t stored;
};

void store_char(void* context, char character) {
    BufferSink* sink = static_cast<BufferSink*>(context);
    if (sink->stored + 1 < sink->size) sink->buffer[sink->stored++] = character;
}

}  // namespace

int format_into(char* buffer, size_t size, const char* format, const FmtArg* args,
                size_t arg_count) {
    if (buffer == nullptr || size == 0) return 0;
    BufferSink sink{buffer, size, 0};
    format_core(store_char, &sink, format, args, arg_count);
    buffer[sink.stored] = '\0';
    return static_cast<int>(sink.stored);
}
