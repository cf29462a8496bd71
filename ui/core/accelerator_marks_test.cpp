// Access-letter marks stripped from labels, in the Latin and the CJK style.

#include "ui/core/accelerator_marks.h"

#include <gtest/gtest.h>

namespace {

// One label and its expected stripped text; name becomes the generated test's suffix.
struct MarksCase {
  const char* name;
  const char* label;
  const char* expected;
};

class AcceleratorMarksTest : public ::testing::TestWithParam<MarksCase> {};

TEST_P(AcceleratorMarksTest, StripsTheMarks) {
  // Compares text, not pointers, since one side is a std::string.
  EXPECT_EQ(removeHotKeyAcceleratorFromString(GetParam().label), GetParam().expected);
}

// Each case pins one branch: "Save & E&xit" keeps both spaces and gives "Save  Exit"; "A&B(&C)"
// keeps its plain & because a group was found; "X(&Y)Z(&W)" loses only the first group.
INSTANTIATE_TEST_SUITE_P(Labels, AcceleratorMarksTest,
                         ::testing::Values(MarksCase{"LeadingAmpersand", "&Cancel", "Cancel"},
                                           MarksCase{"EveryAmpersandGoes", "Save & E&xit", "Save  Exit"},
                                           MarksCase{"CjkGroupCutWhole", "キャンセル(&C)", "キャンセル"},
                                           MarksCase{"EarlierAmpersandStaysBesideAGroup", "A&B(&C)", "A&B"},
                                           MarksCase{"OnlyTheFirstGroupGoes", "X(&Y)Z(&W)", "XZ(&W)"},
                                           MarksCase{"GroupWithoutCloseCutsTheRest", "Weiter(&W", "Weiter"},
                                           MarksCase{"NoMarks", "Retry", "Retry"}, MarksCase{"Empty", "", ""},
                                           MarksCase{"LoneAmpersand", "&", ""}),
                         [](const ::testing::TestParamInfo<MarksCase>& info) { return info.param.name; });

}  // namespace
