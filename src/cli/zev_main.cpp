// Entry point of the zev command-line tool.
#include <cstdio>

int main(int, char **)
{
    std::fputs("zev: no commands are available in this build yet\n", stderr);
    return 2;
}
