// kavelo-vumo: the soft-phone program. It grows with the system: for now it starts what exists,
// traces to standard output and ends.
#include <cstdio>

int main()
{
    std::printf("kavelo-vumo: started\n");
    std::printf("kavelo-vumo: stopped\n");
    return 0;
}
