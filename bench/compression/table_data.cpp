/*
 * Builds one text row at a time and appends it whole until the requested size is reached, then
 * cuts the result to exactly that size. All random choices come from one generator local to the
 * call, so calls share no state.
 */
#include "table_data.h"

#include <cstdio>
#include <random>
#include <string>

platform::blob make_table_data(std::size_t size) {
  static const char* const users[] = {"admin",   "zhangwei", "lina",     "wangfang",
                                      "liuyang", "chenjie",  "operator", "guest"};
  static const char* const modules[] = {"w_order", "w_customer", "d_syslog", "n_quillclient",
                                        "w_stock", "w_invoice",  "w_report"};
  static const char* const levels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
  static const char* const words[] = {"retrieve", "update",   "rows",   "customer", "订单",  "已保存",   "检索成功",
                                      "库存",     "order",    "失败",   "timeout",  "user",  "客户资料", "saved",
                                      "invoice",  "数据窗口", "select", "from",     "where", "仓库"};
  std::mt19937 rng(20261231);
  platform::blob out;
  // The extra room takes the last row, which may run past size, without a reallocation.
  out.reserve(size + 512);
  std::string row;
  for (long id = 1; out.size() < size; ++id) {
    char head[160];
    // Days stop at 28, so the date is valid in every month. The month follows the id: 39999 gives
    // 01, 40000 gives 02.
    const int day = 1 + static_cast<int>(rng() % 28), hour = static_cast<int>(rng() % 24);
    const int minute = static_cast<int>(rng() % 60), second = static_cast<int>(rng() % 60);
    std::snprintf(head, sizeof head, "%ld\t2026-%02d-%02d %02d:%02d:%02d\t%s\t192.168.%u.%u\t%s\t%s\t", id,
                  1 + static_cast<int>(id / 40000 % 12), day, hour, minute, second, users[rng() % 8],
                  static_cast<unsigned>(rng() % 4), static_cast<unsigned>(2 + rng() % 250), modules[rng() % 7],
                  levels[rng() % 4]);
    row = head;
    const int n = 3 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      row += words[rng() % 20];
      if (rng() % 5 == 0) row += std::to_string(rng() % 100000);
      row += ' ';
    }
    row += "\t";
    row += std::to_string(rng() % 5000) + "." + std::to_string(rng() % 100) + "\r\n";
    out.insert(out.end(), row.begin(), row.end());
  }
  // May cut the last row anywhere, even inside a multi-byte character.
  out.resize(size);
  return out;
}
