#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/**
 * The requests to the sensor whose answers may still come, in the order they
 * went out, what the sensor was seen to answer on the link, and which of the
 * requests each answer that comes answers.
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
 * answered), and neither counts as answered. The one behind stays pending:
 * its answer may still come, or may have been the one that came.
 *
 * Time decides nothing where evidence can come. A request is given up by
 * time (taken for lost) only where the sensor has not sent the other kind
 * of answer on this link, and has been seen to skip a request of that kind
 * (it answered a later request of this kind, while that one got none): a
 * sensor without sync containers, or without replies, looks like that; a
 * link that stalls does not (nothing overtakes anything on it). There a
 * request is given up once a request of the other kind that went out after
 * it has waited kLostAfterMs without an answer, counted from the skip when
 * that was seen later (the link may have stalled until then).
 *
 * A request given up (by time, or for want of room) may still be answered:
 * until that is settled, its kind is in doubt (LateOwed). An answer of that
 * kind then may be the late one: it settles nothing of the other kind, and
 * a query that takes it for its own looks whether another of its kind comes
 * right behind it (AnswerQuery). The doubt ends with evidence (as many
 * answers of that kind came with none of it pending, or an answer of the
 * other kind to a request that went out after the given-up ones), at a link
 * up, or, where the other kind never came on the link, once a query's look
 * found no second answer and kLostAfterMs has passed since the last request
 * was given up; should the other kind come after all, the doubt is back
 * until its answers end it.
 *
 * Times are milliseconds of one monotonic clock, given by the caller.
 * Nothing here is locked: the connection guards it (m_mtxAnswers).
 */
class PendingAnswers
{
public:
    enum class Kind : uint8_t { Reply, Sync };

    /// Most requests pending at once: one more is given up, the oldest first.
    static constexpr size_t kCapacity = 256;
    /// How long a request of the other kind behind a request waits for its
    /// answer before, where the rule of the class allows it, the request in
    /// front of it is given up; and how long the doubt about a given-up
    /// request's answer lasts at least.
    static constexpr uint64_t kLostAfterMs = 15000;
    /// How long a query that took an answer while its kind is in doubt looks
    /// for another answer of its kind right behind it (AnswerQuery).
    static constexpr uint64_t kLateLookMs = 500;
    /// No time (LossDueMs, Lost::fenceMs).
    static constexpr uint64_t kNever = UINT64_MAX;
    /// The longest request text kept for the log (Lost::text), its NUL apart.
    static constexpr size_t kTextBytes = 31;

    /// A request given up without an answer, for the log.
    struct Lost
    {
        uint64_t id;
        Kind kind;
        uint64_t sentMs;
        /// When the first request of the other kind went out behind it;
        /// kNever when it was given up for want of room.
        uint64_t fenceMs;
        char text[kTextBytes + 1];
        /// The request of its kind before it whose answer may have been its
        /// own (that one may be the request the sensor never answered); empty
        /// when there is none.
        char earlier[kTextBytes + 1];
    };

    /// What a query must ask for before it sends its own request of a kind,
    /// so that the first answer of that kind to come is its own.
    enum class Step : uint8_t {
        Settled,   ///< none of its kind is pending: send it
        AskOther,  ///< ask for an answer of the other kind, and wait
        AskSame,   ///< ask for one of its own kind, and wait
    };

    /// What became of a request, as far as is known.
    struct Outcome
    {
        enum class How : uint8_t {
            Pending,   ///< its answer may still come
            Credited,  ///< an answer was taken for its own
            Skipped,   ///< an answer to a later request came and none to it
            GivenUp,   ///< given up by time or for want of room
            Cleared,   ///< the link it went out on went down
            Forgotten, ///< settled too long ago to say
        };
        How how = How::Forgotten;
        /// Credited: no other request of its kind was pending then, so the
        /// answer was its own unless its kind was in doubt.
        bool alone = false;
        /// Credited: LateOwed of its kind then; so many answers of its kind
        /// may have come before its own, this one among them.
        uint32_t lateOwed = 0;
        /// Credited: the answer's place in AnswerCount of its kind (from 1),
        /// and its number (a reply's in the connection's count of replies).
        uint64_t index = 0;
        uint64_t number = 0;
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
     * \param number Its number, kept with the request's outcome and as the
     * last of its kind (a reply's in the connection's count of replies).
     * \return The id of the request it is taken for (no longer pending);
     * 0 when no request of its kind is pending: a late answer to one given
     * up, or one no one asked for. The requests lost by \a nowMs are given
     * up first (TakeLost).
     */
    uint64_t Answer(Kind kind, uint64_t nowMs, uint64_t number = 0);
    /// Gives up every request lost by \a nowMs, and ends a doubt that is
    /// over by then. \return how many requests. Each is kept for
    /// TakeLostRecords.
    size_t TakeLost(uint64_t nowMs);
    /// When the next pending request is given up if no evidence comes
    /// before; kNever when none can be.
    uint64_t LossDueMs() const;
    /// Moves the records of the requests given up since the last call to
    /// the end of \a out.
    void TakeLostRecords(std::vector<Lost> &out);
    /// None of the pending requests will be answered (the link they went out
    /// on is gone): none pending any more, nothing known of the new link.
    void Clear();

    /**
     * \brief What a query that is to send a request of \a kind asks for
     * first, while a request of its kind is pending.
     *
     * Whatever it asks for, its answer, once in, settles some of what is
     * pending: an answer settles every request before the first pending one
     * of its kind. So it asks for the kind the first pending request is not
     * (the run of that kind in front goes with the answer), and for the
     * other kind when none of it is pending (the answer settles everything).
     * Never a request whose answer could take the place of a pending
     * request of its kind that only time can give up (its own would then
     * wait for time instead): none of its own kind while the other kind
     * never came on this link and its own did, none of the other kind
     * while that kind is pending and its own never came. One of the two
     * is always allowed.
     */
    Step NextStep(Kind kind) const;

    /// Whether the sensor sent an answer of \a kind on this link.
    bool HasCome(Kind kind) const { return m_came[Index(kind)]; }
    /// Whether the sensor was seen to skip a request of \a kind on this link.
    bool HasSkipped(Kind kind) const { return m_skippedMs[Index(kind)] != kNever; }
    /// Whether a request of \a kind is pending.
    bool Has(Kind kind) const;
    /// Pending requests, of both kinds.
    size_t Count() const { return m_count; }
    /// Whether request \a id is no longer pending.
    bool IsSettled(uint64_t id) const;
    /// Whether request \a id is the first pending one.
    bool IsFirst(uint64_t id) const { return m_count > 0 && At(0).id == id; }
    /// What became of request \a id (How::Forgotten for one settled more
    /// than a few dozen requests ago: the waiter looks when it settles).
    Outcome OutcomeOf(uint64_t id) const;

    /// Answers of \a kind given up requests may still get: while above 0,
    /// the kind is in doubt.
    uint32_t LateOwed(Kind kind) const { return m_doubt[Index(kind)].owed; }
    /**
     * \brief A query that took an answer of \a kind while it was in doubt
     * looked kLateLookMs behind it and no other came. The doubt ends once
     * kLostAfterMs have passed since the last request was given up.
     */
    void NoteLateLookPassed(Kind kind) { m_doubt[Index(kind)].lookPassed = true; }
    /// Answers of \a kind that came, since the connection was made.
    uint64_t AnswerCount(Kind kind) const { return m_last[Index(kind)].count; }
    /// When the last answer of \a kind came, and its number.
    uint64_t LastAnswerMs(Kind kind) const { return m_last[Index(kind)].atMs; }
    uint64_t LastNumber(Kind kind) const { return m_last[Index(kind)].number; }
    /// Answers of both kinds that came.
    uint64_t AnswerCount() const { return m_last[0].count + m_last[1].count; }
    /// Changes so far (requests, answers, losses, link ups): a waiter looks
    /// again when this moved on.
    uint64_t Changes() const { return m_uiChanges; }
    /// Requests given up by time, since the connection was made.
    uint64_t GivenUpByTime() const { return m_uiGivenUpByTime; }

private:
    struct Request
    {
        uint64_t id;
        uint64_t sentMs;
        uint64_t fenceMs;  // the first request of the other kind behind it; kNever none yet
        Kind kind;
        char text[kTextBytes + 1];
        char earlier[kTextBytes + 1];  // see Lost::earlier
    };
    struct Doubt
    {
        uint32_t owed = 0;          // answers given-up requests may still get
        uint32_t assumedLost = 0;   // taken for never coming, by time
        uint64_t lastOwingId = 0;   // the last request one of them may be the answer to
        uint64_t lastGivenUpMs = 0;
        bool lookPassed = false;    // since the last give-up
    };
    struct Last
    {
        uint64_t count = 0;
        uint64_t atMs = 0;
        uint64_t number = 0;
    };
    struct Record
    {
        uint64_t id = 0;
        Outcome outcome;
    };
    static constexpr size_t kRecords = 64;

    static size_t Index(Kind kind) { return static_cast<size_t>(kind); }
    Request &At(size_t index) { return m_ring[(m_head + index) % kCapacity]; }
    const Request &At(size_t index) const { return m_ring[(m_head + index) % kCapacity]; }
    /// Removes the request at \a index; the others keep their order.
    void RemoveAt(size_t index);
    /// When \a request is given up; kNever when it cannot be by time.
    uint64_t LossDue(const Request &request) const;
    /// \a request is given up: kept for the log, its kind in doubt.
    void GiveUp(const Request &request, uint64_t fenceMs, uint64_t nowMs);
    void Settle(const Request &request, Outcome outcome);

    std::array<Request, kCapacity> m_ring;  // m_count requests from m_head, oldest first; the rest unused
    size_t m_head = 0;
    size_t m_count = 0;
    uint64_t m_uiNextId = 1;
    uint64_t m_uiChanges = 0;
    uint64_t m_uiGivenUpByTime = 0;
    // What the sensor did on this link.
    std::array<bool, 2> m_came{};
    std::array<uint64_t, 2> m_skippedMs{kNever, kNever};  // when a skip of each kind was first seen
    std::array<Doubt, 2> m_doubt{};
    std::array<Last, 2> m_last{};
    std::array<Record, kRecords> m_records{};  // by id % kRecords
    std::vector<Lost> m_lost;  // given up, not yet taken for the log
};
