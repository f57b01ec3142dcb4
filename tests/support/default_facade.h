#pragma once

#include <vector>

namespace lintra::test {

// Expanded-rule indexes of grammars/four_color.xml that derive a 480 x 360 façade: a ground floor
// of 100 with a door (x 220-280, 80 high) between two shop windows, two window bands (y 120-200
// and 230-290) of four windows each (the first at x 40-120), wall bands between them and the sky
// from y 310 up. 34 leaves.
inline std::vector<int> defaultFacadeSequence() {
  // Wall gap 20, shop window 100 on a sill of 20 and 60 high.
  const std::vector<int> shop = {66, 100, 123, 130};
  // Gap 40 and window 80 three times, gap 40, window 60, wall to the right edge.
  const std::vector<int> row = {38, 42, 55, 42, 55, 42, 55, 42, 53, 49};
  std::vector<int> sequence = {2, 64};
  auto add = [&](const std::vector<int>& part) {
    sequence.insert(sequence.end(), part.begin(), part.end());
  };
  add(shop);
  add({74, 78, 109});  // gap 100, door bay 60 with a door of 80
  add(shop);
  add({75, 14, 29});  // ground row ends; wall band 20, window band 80
  add(row);
  add({15, 27});  // wall band 30, window band 60
  add(row);
  add({14, 37});  // wall band 20, sky
  return sequence;
}

}  // namespace lintra::test
