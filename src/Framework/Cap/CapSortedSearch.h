// Halving search shared by the sequence containers: index of the first element equal to the value
// (found), else of the first element that sorts after it, else the size.
#pragma once

template <class FElementAt, class FCompare>
unsigned QvCapSortedSearch(unsigned uSize, FElementAt elementAt, FCompare compare, bool& rbFound)
{
    rbFound = false;
    if (uSize == 0)
    {
        return 0;
    }
    unsigned uIndex = 0;
    if (uSize == 1)
    {
        const int nCmp = compare(elementAt(0));
        rbFound = nCmp == 0;
        uIndex = nCmp < 0 ? 1 : 0;
    }
    else
    {
        unsigned uLow = 0;
        unsigned uHigh = uSize - 1;
        bool bDone = false;
        while (!bDone && uHigh - uLow > 1)
        {
            const unsigned uMiddle = uLow + (uHigh - uLow) / 2;
            const int nCmp = compare(elementAt(uMiddle));
            if (nCmp < 0)
            {
                uLow = uMiddle;
            }
            else if (nCmp > 0)
            {
                uHigh = uMiddle;
            }
            else
            {
                uIndex = uMiddle;
                rbFound = true;
                bDone = true;
            }
        }
        if (!bDone)
        {
            // Two indexes or fewer left: the first one that is not below the value.
            uIndex = uHigh + 1;
            for (unsigned u = uLow; u <= uHigh; ++u)
            {
                const int nCmp = compare(elementAt(u));
                if (nCmp >= 0)
                {
                    uIndex = u;
                    rbFound = nCmp == 0;
                    break;
                }
            }
        }
    }
    if (rbFound)
    {
        // Equal elements are adjacent: step back to the first of them.
        while (uIndex > 0 && compare(elementAt(uIndex - 1)) == 0)
        {
            --uIndex;
        }
    }
    return uIndex;
}
