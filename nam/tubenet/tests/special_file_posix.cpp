/*
 * Makes a FIFO named fifo.nam; an existing file there fails the expectation.
 */
#include "nam/tubenet/tests/special_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

std::string not_a_regular_file(const std::string& folder) {
    const std::string fifo = folder + "fifo.nam";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
}
