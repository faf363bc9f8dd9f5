// Shared by the benchmarks that answer SIPp's calls with session contexts: SIPp's set-up time
// figures and the clearing of the calls the manager saw end.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"

namespace sipp_bench
{
// A percentile of the response times of SIPp's -trace_rtt file (milliseconds), or -1.
inline double PercentileFromRttFile(const std::string& rstrDir, double dFraction)
{
    const std::string strList = rstrDir + "/rtt.list";
    system(("ls " + rstrDir + "/*_rtt.csv > " + strList + " 2>/dev/null").c_str());
    std::ifstream list(strList);
    std::string strFile;
    std::getline(list, strFile);
    std::ifstream file(strFile);
    std::vector<double> vecMs;
    for (std::string strLine; std::getline(file, strLine);)
    {
        // date_ms;response_time_ms;rtd_no
        std::istringstream fields(strLine);
        std::string strDate, strTime;
        if (std::getline(fields, strDate, ';') && std::getline(fields, strTime, ';'))
        {
            char* pEnd = nullptr;
            const double d = strtod(strTime.c_str(), &pEnd);
            if (pEnd != strTime.c_str())
            {
                vecMs.push_back(d);
            }
        }
    }
    if (vecMs.empty())
    {
        return -1;
    }
    std::sort(vecMs.begin(), vecMs.end());
    return vecMs[std::min(vecMs.size() - 1, static_cast<size_t>(static_cast<double>(vecMs.size()) * dFraction))];
}

// Clears and releases the contexts of the sessions rMgr saw end (each once): their creation
// reference and the one just taken.
template <class TMgr, class TEntity>
void EndCalls(TMgr& rMgr, TEntity& rEntity)
{
    std::vector<ISipSessionSvc*> vecp;
    vecp.swap(rMgr.m_vecpEnded);
    std::sort(vecp.begin(), vecp.end());
    vecp.erase(std::unique(vecp.begin(), vecp.end()), vecp.end());
    for (ISipSessionSvc* pSession : vecp)
    {
        IPrivateSipContext* pContext = nullptr;
        pSession->QueryIf(&IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
        pContext->Clear();
        pContext->ReleaseIfRef();
        pContext->ReleaseIfRef();
        --rEntity.m_uLive;
    }
}
}  // namespace sipp_bench
