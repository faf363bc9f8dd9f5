// Memory of the half-band filters: two branches (A, B) of three first-order all-pass sections,
// each section w = p + f(v - q) with p, q its previous input and output. A state holds branch A
// in words 0..3 and branch B in 4..7: the branch's last input, then each section's last output.
// A call copies the state into locals so that the recursions run in registers.
#pragma once

#include <stdint.h>

namespace spl
{
struct AllPassBranch
{
    int32_t iIn, iOut1, iOut2, iOut3;

    // section(input, previous input, previous output, coefficient, section index) gives the
    // section's output; each section's previous output is the next section's previous input.
    template <typename Section>
    int32_t Run(int32_t iIn0, const int32_t* piCoef, Section section)
    {
        const int32_t i1 = section(iIn0, iIn, iOut1, piCoef[0], 0);
        const int32_t i2 = section(i1, iOut1, iOut2, piCoef[1], 1);
        const int32_t i3 = section(i2, iOut2, iOut3, piCoef[2], 2);
        *this = {iIn0, i1, i2, i3};
        return i3;
    }
};

struct AllPassPair
{
    AllPassBranch a, b;

    explicit AllPassPair(const int32_t* piState)
        : a{piState[0], piState[1], piState[2], piState[3]}, b{piState[4], piState[5], piState[6], piState[7]}
    {
    }

    void Store(int32_t* piState) const
    {
        const int32_t aiWords[8] = {a.iIn, a.iOut1, a.iOut2, a.iOut3, b.iIn, b.iOut1, b.iOut2, b.iOut3};
        for (int i = 0; i < 8; ++i)
        {
            piState[i] = aiWords[i];
        }
    }
};
}  // namespace spl
