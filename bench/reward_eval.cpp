// reward_eval CLASSES PRED_PREFIX_LIST: per-class and overall pixel accuracy of classification
// pictures against label images. CLASSES is "name=R:G:B,…"; each further argument is
// "classification.png=labels.png". Label pixels of no listed colour are ignored.
#include <cstdio>
#include <iostream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

// Checks the class list before reading pictures, then counts pixels over all pairs together, so
// the printed accuracies pool every picture. A pair that cannot be compared ends the run with 1
// before any result is printed.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: reward_eval name=R:G:B,... pred.png=labels.png ...\n";
    return 2;
  }
  std::map<int, std::string> classes;  // packed RGB -> name
  std::stringstream list(argv[1]);
  std::string item;
  while (std::getline(list, item, ',')) {
    int r = 0, g = 0, b = 0;
    const auto eq = item.find('=');
    if (eq == std::string::npos ||
        std::sscanf(item.c_str() + eq + 1, "%d:%d:%d", &r, &g, &b) != 3) {
      std::cerr << "bad class " << item << "\n";
      return 2;
    }
    // 255:128:0 becomes (255 << 16) | (128 << 8) | 0 = 16744448. A repeated colour keeps its last
    // name; colours sharing a name are counted as one class.
    classes[(r << 16) | (g << 8) | b] = item.substr(0, eq);
  }
  std::map<std::string, long> total, right;
  for (int i = 2; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto eq = pair.find('=');
    const cv::Mat pred = cv::imread(pair.substr(0, eq), cv::IMREAD_COLOR);
    const cv::Mat truth = cv::imread(pair.substr(eq + 1), cv::IMREAD_COLOR);
    // The loops index both pictures by the label picture's size, so the sizes must match.
    if (pred.empty() || truth.empty() || pred.size() != truth.size()) {
      std::cerr << "cannot compare " << pair << "\n";
      return 1;
    }
    for (int y = 0; y < truth.rows; ++y) {
      for (int x = 0; x < truth.cols; ++x) {
        const cv::Vec3b t = truth.at<cv::Vec3b>(y, x);
        // imread stores channels as blue, green, red, so t[2] is red.
        const auto it = classes.find((t[2] << 16) | (t[1] << 8) | t[0]);
        if (it == classes.end()) continue;
        ++total[it->second];
        // Right only if all three channels match the label exactly.
        right[it->second] += pred.at<cv::Vec3b>(y, x) == t;
      }
    }
  }
  long all = 0, all_right = 0;
  // Names enter total with their first pixel, so n is at least 1 and classes without pixels are
  // not printed.
  for (const auto& [name, n] : total) {
    std::printf("%-8s %10ld pixels  accuracy %6.2f %%\n", name.c_str(), n, 100.0 * right[name] / n);
    all += n;
    all_right += right[name];
  }
  std::printf(
      "overall  %10ld pixels  accuracy %6.2f %%\n", all, all ? 100.0 * all_right / all : 0.0);
  return 0;
}
