#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "app/kernel_rl.h"
#include "app/synthetic_facade.h"

namespace lintra::test {

// A small synthetic façade on disk and a kernel with the default grammar opened on it.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NO_THROW(kernel_.setGrammar("grammars/four_color.xml"));
    SyntheticFacadeOptions options;
    options.width = 160;
    options.height = 120;
    const SyntheticFacade facade = synthesizeFacade(kernel_.grammar(), options);
    image_ = path("f.png");
    examples_ = path("f_examples.png");
    ASSERT_TRUE(cv::imwrite(image_, facade.image));
    ASSERT_TRUE(cv::imwrite(examples_, facade.examples));
    kernel_.openImage(image_);
  }
  std::string path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  RewardRequest gmmRequest() const { return {image_, "gmm", examples_, path("p"), {}, {}}; }
  // Agent and environment ready for a run of `episodes`.
  void prepare(int episodes) {
    kernel_.buildAgent({}, path("p"), episodes);
    kernel_.buildEnvironment(gmmRequest());
  }

  QTemporaryDir dir_;
  KernelRL kernel_;
  std::string image_;
  std::string examples_;
};

}  // namespace lintra::test
