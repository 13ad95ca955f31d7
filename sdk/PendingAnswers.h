#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/**
 * The requests to the sensor whose answers may still come, in the order they
 * went out, and which of them each answer that comes answers.
 *
 * The sensor answers its requests one after the other, in the order they
 * came, with one of two kinds of answer: a reply (to "get_xmldescriptor",
 * "get_xmldescriptorexpert", "GetSettings=") or a sync container (to
 * "SetRequestSyncContainer"). No answer names its request, and some never
 * come (a request the sensor ignored, a datagram lost on the way). So an
 * answer is taken for the answer to the oldest pending request of its kind,
 * the earliest it can answer: the requests before that one that asked for
 * the other kind had their answers before it or never get them, and are no
 * longer pending. That request is known to be answered only when it was the
 * one pending request of its kind when the answer came; with another one
 * pending behind it, the answer may be that one's (if the first was never
 * answered), and neither counts as answered.
 *
 * An answer comes within kLostAfterMs of its request, and of the answer of
 * its kind before it (the sensor answers one after the other): a request that
 * has had no answer of its kind for longer is taken for lost, whatever the
 * other kind does. Without that, a request lost while the sensor never sends
 * the other kind (a sensor without sync containers) would stay pending for
 * good, and no later request of its kind would ever be known answered.
 *
 * Times are milliseconds of one monotonic clock, given by the caller.
 * Nothing here is locked: the connection guards it (m_mtxAnswers).
 */
class PendingAnswers
{
public:
    enum class Kind : uint8_t { Reply, Sync };

    /// Most requests pending at once: one more is given up, the oldest first
    /// (taken for lost; an answer to it would be taken for a later one's).
    static constexpr size_t kCapacity = 256;
    /// The longest a request waits for its answer: from the moment it went
    /// out, or from the last answer of its kind when that came later. Longer
    /// than any late answer the connection allows for, shorter than 20 s.
    static constexpr uint64_t kLostAfterMs = 15000;
    /// No pending request (LossDueMs).
    static constexpr uint64_t kNever = UINT64_MAX;

    /// A request of \a kind goes out at \a nowMs. \return its id: never 0,
    /// and each one larger than the one before.
    uint64_t Add(Kind kind, uint64_t nowMs);
    /**
     * \brief An answer of \a kind came at \a nowMs.
     * \param reply For a reply, its number in the connection's count of
     * replies; kept with the request's outcome (WasAnswered).
     * \return The id of the request it is taken for (no longer pending,
     * with those before it that asked for the other kind); 0 when no request
     * of its kind is pending: an answer no one asked for, which changes
     * nothing. The requests lost by \a nowMs are given up first (TakeLost).
     */
    uint64_t Answer(Kind kind, uint64_t nowMs, uint64_t reply = 0);
    /// Gives up every request that has had no answer of its kind for longer
    /// than kLostAfterMs at \a nowMs. \return how many.
    size_t TakeLost(uint64_t nowMs);
    /// When the next pending request is taken for lost if no answer of its
    /// kind comes before; kNever with none pending.
    uint64_t LossDueMs() const;
    /// None of the pending requests will be answered (the link they went out
    /// on is gone): none pending any more, none answered.
    void Clear();

    /// Whether a request of \a kind is pending.
    bool Has(Kind kind) const;
    /// Pending requests, of both kinds.
    size_t Count() const { return m_count; }
    /// Whether request \a id is no longer pending: answered or given up.
    bool IsSettled(uint64_t id) const;
    /**
     * \brief Whether request \a id is known to be answered (see the class).
     * \param reply The reply's number (Answer) when it is.
     * \return false while it is pending, when it was given up, when the
     * answer taken for it may have been another's, and for an outcome older
     * than the last few (the waiter looks when its request settles).
     */
    bool WasAnswered(uint64_t id, uint64_t *reply = nullptr) const;

private:
    struct Request
    {
        uint64_t id;
        uint64_t sentMs;
        Kind kind;
    };
    struct Outcome
    {
        uint64_t id = 0;  // the request known answered; 0 none
        uint64_t reply = 0;
    };
    static constexpr size_t kOutcomes = 16;

    Request &At(size_t index) { return m_ring[(m_head + index) % kCapacity]; }
    const Request &At(size_t index) const { return m_ring[(m_head + index) % kCapacity]; }
    void PopFront() { m_head = (m_head + 1) % kCapacity, --m_count; }
    /// When \a request is taken for lost.
    uint64_t LossDue(const Request &request) const;

    std::array<Request, kCapacity> m_ring{};  // m_count requests from m_head, oldest first
    size_t m_head = 0;
    size_t m_count = 0;
    uint64_t m_uiNextId = 1;
    // When the last answer of each kind came; 0 none yet.
    std::array<uint64_t, 2> m_lastAnswerMs{};
    std::array<Outcome, kOutcomes> m_outcomes{};  // by id % kOutcomes
};
