// The floor for reading a results file: one thread splits it into rows and fields (';', RFC 4180
// quotes, quoted line breaks) and converts nothing. Prints the rows and fields it found.
// Usage: qorv-csv-floor FILE
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qorv-csv-floor FILE\n");
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "qorv-csv-floor: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    long long rows = 0;
    long long fields = 0;
    bool quoted = false;
    bool lastWasQuote = false; // inside a quoted field: a quote that may be the closing one
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n == 0)
            break;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (quoted) {
                if (c == '"')
                    lastWasQuote = !lastWasQuote; // "" is one quote
                else if (lastWasQuote)
                    quoted = lastWasQuote = false;
                if (quoted)
                    continue;
            }
            if (c == '"')
                quoted = true;
            else if (c == ';')
                ++fields;
            else if (c == '\n') {
                ++fields;
                ++rows;
            }
        }
    }
    std::fclose(f);
    std::printf("%lld rows, %lld fields\n", rows, fields);
    return 0;
}
