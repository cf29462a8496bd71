/* A library for the signature tests: built twice, differing only in the answer it returns. */
__attribute__((visibility("default"))) int zov_fixture_answer(void) { return ZOV_FIXTURE_ANSWER; }
