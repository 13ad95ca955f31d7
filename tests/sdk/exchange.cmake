# Which request an answer of the sensor's answers, without sockets.
povix_add_test(sdk_pending_answers_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PendingAnswersTest.cpp
    LIBS povix_sdk)
# Queries, cache refreshes and echo-mode writes against a sensor of the test's own that
# answers in order, late or never as the test plans (povix_sim builds the frames).
povix_add_test(sdk_answer_order_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnswerOrderTest.cpp
    LIBS povix_sdk povix_sim
    THREADS)
# The order in which the calls on one connection get their turns, without sockets.
povix_add_test(sdk_call_turns_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CallTurnsTest.cpp
    LIBS povix_sdk
    THREADS)
# Which failed queries the log names, without sockets.
povix_add_test(sdk_query_failure_log_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QueryFailureLogTest.cpp
    LIBS povix_sdk)
# The rule by which queries take answers, on every small case, in virtual time (its cases
# spread over the cores: a model of their own each, nothing shared).
povix_add_test(sdk_answer_model_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/AnswerModelTest.cpp
    LIBS povix_sdk)
