#pragma once

// A global a test swaps for its own stand-in goes back when the test's scope ends, also when an
// ASSERT_* leaves early; made before the first assertion. Declare the stand-in's holder before
// it, so that the global no longer names the stand-in when the stand-in goes.

namespace test_support
{
template <class T>
class CRestoreOnExit
{
public:
    CRestoreOnExit(T& rGlobal, T value) : m_rGlobal(rGlobal), m_saved(rGlobal) { m_rGlobal = value; }
    ~CRestoreOnExit() { m_rGlobal = m_saved; }
    CRestoreOnExit(const CRestoreOnExit&) = delete;
    CRestoreOnExit& operator=(const CRestoreOnExit&) = delete;

    // The value the global had before the swap.
    const T& Saved() const { return m_saved; }

private:
    T& m_rGlobal;
    T m_saved;
};
}  // namespace test_support
