/*
 * Tests UserDefaults. Registered defaults answer reads but are never written to the file. Values
 * set and synchronized are read back by a new instance on the same file, and absent keys read as 0
 * or false. A stored value wins over a registered default, and booleans and integers read as each
 * other.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "foundation/UserDefaults.h"

using foundation::UserDefaults;

TEST(UserDefaults, RegisteredDefaultsAnswerButAreNeverWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.ini");
    {
        UserDefaults d(path);
        d.registerDefaults({{"targetTypeIndexKey", 6}});
        EXPECT_EQ(d.integerForKey("targetTypeIndexKey"), 6);
        EXPECT_EQ(d.integerForKey("absentKey"), 0);
        EXPECT_FALSE(d.boolForKey("isInvertAreaKey"));
        d.setInteger(2, "fileTypeIndexKey");
        d.setBool(true, "isInvertAreaKey");
        EXPECT_TRUE(d.synchronize());
    }
    UserDefaults again(path);
    EXPECT_EQ(again.integerForKey("targetTypeIndexKey"), 0);  // the default was never stored
    EXPECT_EQ(again.integerForKey("fileTypeIndexKey"), 2);
    EXPECT_TRUE(again.boolForKey("isInvertAreaKey"));
    // The value is stored but not synchronized, and it is still what this instance reads after the
    // default is registered.
    again.setInteger(0, "targetTypeIndexKey");
    again.registerDefaults({{"targetTypeIndexKey", 6}});
    EXPECT_EQ(again.integerForKey("targetTypeIndexKey"), 0);  // a stored value wins over a default
}

TEST(UserDefaults, ValuesReadAcrossKinds) {
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("d.ini"));
    d.setBool(true, "flag");
    d.setInteger(-7, "count");
    d.synchronize();
    UserDefaults reread(dir.filePath("d.ini"));
    // true reads back as 1, and -7 reads as true because it is nonzero.
    EXPECT_EQ(reread.integerForKey("flag"), 1);
    EXPECT_TRUE(reread.boolForKey("count"));
    EXPECT_EQ(reread.integerForKey("count"), -7);
}
