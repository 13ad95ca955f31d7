#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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
 * Time decides nothing where evidence can come: once the sensor has sent an
 * answer of a kind on this link, a request of the other kind stays pending
 * until an answer of that kind settles it, however late (a link that stalls
 * delivers everything late, in order). Only where the sensor has sent no
 * answer of the other kind on this link can no such evidence come: there a
 * request is taken for lost once a request of the other kind that went out
 * after it has waited kLostAfterMs without an answer (a sensor without sync
 * containers, or without replies, looks like that).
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
    /// How long a request of the other kind behind a request waits for its
    /// answer before, on a link where that kind never came, the request in
    /// front of it is taken for lost.
    static constexpr uint64_t kLostAfterMs = 15000;
    /// No time (LossDueMs, Lost::fenceMs).
    static constexpr uint64_t kNever = UINT64_MAX;
    /// The longest request text kept for the log (Lost::text), its NUL apart.
    static constexpr size_t kTextBytes = 31;

    /// A request given up without an answer, for the log.
    struct Lost
    {
        Kind kind;
        uint64_t sentMs;
        /// When the first request of the other kind went out behind it;
        /// kNever when it was given up for want of room.
        uint64_t fenceMs;
        char text[kTextBytes + 1];
    };

    /// What a query must do before it sends its own request of a kind, so
    /// that the first answer of that kind to come is its own.
    enum class Step : uint8_t {
        Settled,   ///< none of its kind is pending: send it
        AskOther,  ///< ask for an answer of the other kind (a fence) and wait
        AskSame,   ///< ask for one of its own kind (a request the pending
                   ///< ones of the other kind can be given up behind) and wait
        Wait,      ///< ask for nothing: wait for answers or a loss
    };

    /// Which kind the other is.
    static Kind Other(Kind kind) { return kind == Kind::Reply ? Kind::Sync : Kind::Reply; }
    /// "reply" or "sync container", for the log.
    static const char *KindName(Kind kind) { return kind == Kind::Reply ? "reply" : "sync container"; }

    /**
     * \brief A request of \a kind goes out at \a nowMs.
     * \param text What it asks for (kept, cut to kTextBytes, for the log);
     * \a textLength bytes, up to the first CR or NUL.
     * \return its id: never 0, and each one larger than the one before.
     */
    uint64_t Add(Kind kind, uint64_t nowMs, const char *text = nullptr, size_t textLength = 0);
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
    /// Gives up every request lost by \a nowMs (see the class). \return how
    /// many. Each is kept for TakeLostRecords.
    size_t TakeLost(uint64_t nowMs);
    /// When the next pending request is taken for lost if no answer of the
    /// other kind comes before; kNever when none can be.
    uint64_t LossDueMs() const;
    /// Moves the records of the requests given up since the last call to
    /// the end of \a out.
    void TakeLostRecords(std::vector<Lost> &out);
    /// None of the pending requests will be answered (the link they went out
    /// on is gone): none pending any more, none answered, no kind answered
    /// on the new link yet.
    void Clear();

    /**
     * \brief The next step of a query that is to send a request of \a kind.
     *
     * A fence (AskOther) is never asked for where its answer would be taken
     * for a pending request of the other kind that only time can give up:
     * on a link where \a kind never came, such a request waits for its loss,
     * and the fence's answer would take its place, again and again (a
     * sensor without sync containers, whose sync queries asked for the
     * descriptor behind a lost reply request, never gave that request up).
     * There the query waits, after asking for a request of its own kind
     * (AskSame) when none stands behind the last of them yet: their loss is
     * counted from one.
     */
    Step NextStep(Kind kind) const;
    /// Whether the sensor has sent an answer of \a kind since the last Clear.
    bool HasCome(Kind kind) const { return m_came[static_cast<size_t>(kind)]; }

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
        uint64_t fenceMs;  // the first request of the other kind behind it; kNever none yet
        Kind kind;
        char text[kTextBytes + 1];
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
    /// When \a request is taken for lost; kNever when it cannot be.
    uint64_t LossDue(const Request &request) const;
    void Record(const Request &request, uint64_t fenceMs);

    std::array<Request, kCapacity> m_ring{};  // m_count requests from m_head, oldest first
    size_t m_head = 0;
    size_t m_count = 0;
    uint64_t m_uiNextId = 1;
    // Whether an answer of each kind came since the last Clear.
    std::array<bool, 2> m_came{};
    std::array<Outcome, kOutcomes> m_outcomes{};  // by id % kOutcomes
    std::vector<Lost> m_lost;  // given up, not yet taken for the log
};
