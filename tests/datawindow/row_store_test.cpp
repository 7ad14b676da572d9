// The compact row store: what a DataWindow writes and answers stays as it
// was byte for byte, rows read back as they were set, and a loaded state
// with longer-than-needed varints writes back in the shortest form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datawindow/changes.h"
#include "datawindow/datawindow.h"
#include "datawindow/fullstate.h"

namespace dw = datawindow;
using dw::Buffer;
using dw::Row;
using dw::RowBuffer;
using dw::RowStatus;
using dw::Value;

namespace {

// Builds the store behind the expected bytes below. The row numbers depend on the order of the
// steps, since deletes, moves and inserts shift the rows after them, so a changed step also
// changes the expected bytes. The result is six primary rows, one filter row and two deleted rows.
void build_scenario(datawindow::DataStore& d) {
  namespace dw = datawindow;
  using dw::Buffer;
  using dw::Value;
  // Eight columns, each of a different type, so that a row passes through as many forms of
  // encoding. The rows below list their values in this order.
  d.Create(
      "table(column=(type=char(300) name=s dbname=\"s\") column=(type=long name=l dbname=\"l\")"
      " column=(type=number name=n dbname=\"n\") column=(type=decimal(3) name=d dbname=\"d\")"
      " column=(type=date name=da dbname=\"da\") column=(type=datetime name=dt dbname=\"dt\")"
      " column=(type=time name=t dbname=\"t\") column=(type=blob name=b dbname=\"b\"))");
  // Grows to 550 bytes: 40 times four characters of three bytes make 480, and the numbers 0 to 39
  // add 10 single digits and 30 pairs. A varint carries 7 bits per byte, so this length takes two
  // bytes.
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "长字符串" + std::to_string(i);  // past 127 bytes: a longer length
  platform::blob long_blob(300);
  // The cast keeps the low 8 bits, so the pattern wraps: i = 37 gives 259, which is stored as 3.
  // The 300 bytes again need a length of two bytes.
  for (std::size_t i = 0; i < long_blob.size(); ++i) long_blob[i] = static_cast<std::uint8_t>(i * 7);
  // Many values sit at the edges of their types. -9007199254740993 is one past 2^53 in size and
  // would be rounded on its way through a double. The smallest 64-bit integer is written as a
  // subtraction, because its digits alone do not fit a signed literal. Null, the empty text and
  // the empty blob are separate cases that must not be mixed up.
  const std::vector<std::vector<Value>> rows = {
      {Value("ab"), Value(-9007199254740993LL), Value(0.1), Value(dw::Decimal{"-123.456"}),
       Value(platform::Date{1, 1, 1}), Value(platform::DateTime{{9999, 12, 31}, {23, 59, 59, 999999}}),
       Value(platform::Time{0, 0, 1, 5}), Value(platform::blob{0, 255, 10})},
      {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()},
      {Value(long_text), Value(9223372036854775807LL), Value(-0.0), Value(dw::Decimal{"0"}),
       Value(platform::Date{2000, 2, 29}), Value(platform::DateTime{}), Value(platform::Time{23, 59, 59, 128}),
       Value(long_blob)},
      {Value(""), Value(-9223372036854775807LL - 1), Value(1e300), Value(dw::Decimal{"7.5"}),
       Value(platform::Date{2024, 12, 31}), Value(platform::DateTime{{2024, 1, 2}, {3, 4, 5, 6}}), Value(),
       Value(platform::blob{})},
      {Value("retrieved, then deleted"), Value(5), Value(2.5), Value(), Value(), Value(), Value(), Value()},
      {Value("modified, then deleted"), Value(6), Value(), Value(), Value(), Value(), Value(), Value()},
      {Value("to the filter buffer"), Value(7), Value(), Value(), Value(), Value(), Value(), Value()},
  };
  // Rows appended this way count as retrieved: they are unmodified, and the given values are the
  // originals that the edits below are measured against.
  for (const auto& r : rows) ASSERT_TRUE(d.AppendRetrievedRow(r).ok());
  d.SetItem(1, "s", Value("changed once"));
  d.SetItem(1, "l", Value(1));
  d.SetItem(1, "l", Value(2));     // the original stays the retrieved one
  d.SetItem(2, "n", Value(3.25));  // from null
  d.SetItem(2, "dt", Value(platform::DateTime{{2020, 6, 7}, {8, 9, 10, 11}}));
  d.SetItem(3, "s", Value());  // a long string to null
  // With this edit the row has two cells whose current value is far shorter than the original, and
  // both originals must still be kept at full length.
  d.SetItem(3, "b", Value(platform::blob{1}));
  d.SetItem(4, "t", Value(platform::Time{1, 2, 3, 999999}));
  d.SetItem(4, "s", Value(long_text + long_text));  // short to long
  // Marks the row before it is deleted, so that it enters the delete buffer as modified. The row
  // deleted after it was not touched, which gives that buffer both kinds.
  d.SetItem(6, "l", Value(60));
  // The higher number goes first, so that row 5 still has its number in the next call.
  d.DeleteRow(6);  // DataModified into the delete buffer
  d.DeleteRow(5);  // NotModified into the delete buffer
  // After the two deletes the row retrieved seventh is number 5 and the last one. Moving it away
  // leaves four primary rows, and it stays unmodified in the filter buffer.
  d.RowsMove(5, 5, Buffer::Primary, d, 0, Buffer::Filter);
  // Appended as row 5. No cell is set, so it is written with the state but does not count among
  // the changes.
  d.InsertRow(0);                 // New, never set
  // Goes in before row 2 and moves the later rows down by one: r is 2, and the row retrieved
  // second is number 3 from here on. The new row becomes NewModified through the three cells set
  // below.
  const long r = d.InsertRow(2);  // NewModified
  d.SetItem(r, "s", Value("new row"));
  d.SetItem(r, "da", Value(platform::Date{1999, 9, 9}));
  d.SetItem(r, "d", Value(dw::Decimal{"1.5"}));
  d.InsertRow(0);
  d.DeleteRow(d.RowCount());  // a New row deleted: gone
  d.ScrollToRow(3);
}

// The bytes of that state, of its changes and of the state after
// ResetUpdate, as the engine wrote them when each row was a vector of values.
const char* kState =
    "51445746020000000084036461746177696e646f7728290a7461626c6528636f6c756d6e3d28747970653d63686172283330"
    "3029206e616d653d732064626e616d653d22732220290a20636f6c756d6e3d28747970653d6c6f6e67206e616d653d6c2064"
    "626e616d653d226c2220290a20636f6c756d6e3d28747970653d6e756d626572206e616d653d6e2064626e616d653d226e22"
    "20290a20636f6c756d6e3d28747970653d646563696d616c283329206e616d653d642064626e616d653d22642220290a2063"
    "6f6c756d6e3d28747970653d64617465206e616d653d64612064626e616d653d2264612220290a20636f6c756d6e3d287479"
    "70653d6461746574696d65206e616d653d64742064626e616d653d2264742220290a20636f6c756d6e3d28747970653d7469"
    "6d65206e616d653d742064626e616d653d22742220290a20636f6c756d6e3d28747970653d626c6f62206e616d653d622064"
    "626e616d653d22622220290a2075706461746577686572653d30207570646174656b6579696e706c6163653d6e6f20290a08"
    "000000030000000600000001110c6368616e676564206f6e6365010261621204028180808080808020039a9999999999b93f"
    "04082d3132332e3435360501000101060f270c1f173b3bbf843d0700000105080300ff0a0311076e657720726f7700000014"
    "03312e350015cf07090900000000010000130000000000000a4000000016e407060708090a0b000000011001a604e995bfe5"
    "ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b231e995bfe5ad97e7aca6e4b8b232e995bfe5ad97e7aca6e4b8b233e995"
    "bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4b8b235e995bfe5ad97e7aca6e4b8b236e995bfe5ad97e7aca6e4b8b237"
    "e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7aca6e4b8b239e995bfe5ad97e7aca6e4b8b23130e995bfe5ad97e7aca6e4"
    "b8b23131e995bfe5ad97e7aca6e4b8b23132e995bfe5ad97e7aca6e4b8b23133e995bfe5ad97e7aca6e4b8b23134e995bfe5"
    "ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8b23136e995bfe5ad97e7aca6e4b8b23137e995bfe5ad97e7aca6e4b8b2"
    "3138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad97e7aca6e4b8b23230e995bfe5ad97e7aca6e4b8b23231e995bfe5ad97"
    "e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b23233e995bfe5ad97e7aca6e4b8b23234e995bfe5ad97e7aca6e4b8b23235"
    "e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7aca6e4b8b23237e995bfe5ad97e7aca6e4b8b23238e995bfe5ad97e7ac"
    "a6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e995bfe5ad97e7aca6e4b8b23331e995bfe5ad97e7aca6e4b8b23332e995"
    "bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6e4b8b23334e995bfe5ad97e7aca6e4b8b23335e995bfe5ad97e7aca6e4"
    "b8b23336e995bfe5ad97e7aca6e4b8b23337e995bfe5ad97e7aca6e4b8b23338e995bfe5ad97e7aca6e4b8b2333902feffff"
    "ffffffffffff0103000000000000008004013005d007021d066c0701010000000007173b3b800118010108ac0200070e151c"
    "232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a11181f262d343b424950575e656c737a"
    "81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b222930373e454c535a61686f767d848b9299a0a7aeb5bcc3cad1d8"
    "dfe6edf4fb020910171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6cdd4dbe2e9f0f7fe050c131a21282f36"
    "3d444b525960676e757c838a91989fa6adb4bbc2c9d0d7dee5ecf3fa01080f161d242b323940474e555c636a71787f868d94"
    "9ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b828990979ea5acb3bac1c8cfd6dde4ebf2"
    "f900070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a11181f262d0111cc08e9"
    "95bfe5ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b231e995bfe5ad97e7aca6e4b8b232e995bfe5ad97e7aca6e4b8b2"
    "33e995bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4b8b235e995bfe5ad97e7aca6e4b8b236e995bfe5ad97e7aca6e4"
    "b8b237e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7aca6e4b8b239e995bfe5ad97e7aca6e4b8b23130e995bfe5ad97e7"
    "aca6e4b8b23131e995bfe5ad97e7aca6e4b8b23132e995bfe5ad97e7aca6e4b8b23133e995bfe5ad97e7aca6e4b8b23134e9"
    "95bfe5ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8b23136e995bfe5ad97e7aca6e4b8b23137e995bfe5ad97e7aca6"
    "e4b8b23138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad97e7aca6e4b8b23230e995bfe5ad97e7aca6e4b8b23231e995bf"
    "e5ad97e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b23233e995bfe5ad97e7aca6e4b8b23234e995bfe5ad97e7aca6e4b8"
    "b23235e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7aca6e4b8b23237e995bfe5ad97e7aca6e4b8b23238e995bfe5ad"
    "97e7aca6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e995bfe5ad97e7aca6e4b8b23331e995bfe5ad97e7aca6e4b8b233"
    "32e995bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6e4b8b23334e995bfe5ad97e7aca6e4b8b23335e995bfe5ad97e7"
    "aca6e4b8b23336e995bfe5ad97e7aca6e4b8b23337e995bfe5ad97e7aca6e4b8b23338e995bfe5ad97e7aca6e4b8b23339e9"
    "95bfe5ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b231e995bfe5ad97e7aca6e4b8b232e995bfe5ad97e7aca6e4b8b2"
    "33e995bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4b8b235e995bfe5ad97e7aca6e4b8b236e995bfe5ad97e7aca6e4"
    "b8b237e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7aca6e4b8b239e995bfe5ad97e7aca6e4b8b23130e995bfe5ad97e7"
    "aca6e4b8b23131e995bfe5ad97e7aca6e4b8b23132e995bfe5ad97e7aca6e4b8b23133e995bfe5ad97e7aca6e4b8b23134e9"
    "95bfe5ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8b23136e995bfe5ad97e7aca6e4b8b23137e995bfe5ad97e7aca6"
    "e4b8b23138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad97e7aca6e4b8b23230e995bfe5ad97e7aca6e4b8b23231e995bf"
    "e5ad97e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b23233e995bfe5ad97e7aca6e4b8b23234e995bfe5ad97e7aca6e4b8"
    "b23235e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7aca6e4b8b23237e995bfe5ad97e7aca6e4b8b23238e995bfe5ad"
    "97e7aca6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e995bfe5ad97e7aca6e4b8b23331e995bfe5ad97e7aca6e4b8b233"
    "32e995bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6e4b8b23334e995bfe5ad97e7aca6e4b8b23335e995bfe5ad97e7"
    "aca6e4b8b23336e995bfe5ad97e7aca6e4b8b23337e995bfe5ad97e7aca6e4b8b23338e995bfe5ad97e7aca6e4b8b2333901"
    "0002ffffffffffffffffff01039c7500883ce4377e0403372e3505e8070c1f06e80701020304050617010203bf843d000800"
    "02000000000000000001000000000114746f207468652066696c74657220627566666572020e000000000000020000000101"
    "166d6f6469666965642c207468656e2064656c657465641278020c0000000000000001177265747269657665642c20746865"
    "6e2064656c65746564020a030000000000000440000000000000000000";
const char* kChanges =
    "514457430100000000000008000000017301730963686172283330302900016c016c046c6f6e6700016e016e066e756d6265"
    "7200016401640a646563696d616c28332900026461026461046461746500026474026474086461746574696d650001740174"
    "0474696d65000162016204626c6f62000700000002010100000001166d6f6469666965642c207468656e2064656c65746564"
    "1278020c00000000000002000200000001177265747269657665642c207468656e2064656c65746564020a03000000000000"
    "04400000000000000101000000110c6368616e676564206f6e6365010261621204028180808080808020039a9999999999b9"
    "3f04082d3132332e3435360501000101060f270c1f173b3bbf843d0700000105080300ff0a00030200000011076e65772072"
    "6f770000001403312e350015cf070909000000000001030000000000130000000000000a4000000016e407060708090a0b00"
    "00000001040000001001a604e995bfe5ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b231e995bfe5ad97e7aca6e4b8b2"
    "32e995bfe5ad97e7aca6e4b8b233e995bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4b8b235e995bfe5ad97e7aca6e4"
    "b8b236e995bfe5ad97e7aca6e4b8b237e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7aca6e4b8b239e995bfe5ad97e7ac"
    "a6e4b8b23130e995bfe5ad97e7aca6e4b8b23131e995bfe5ad97e7aca6e4b8b23132e995bfe5ad97e7aca6e4b8b23133e995"
    "bfe5ad97e7aca6e4b8b23134e995bfe5ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8b23136e995bfe5ad97e7aca6e4"
    "b8b23137e995bfe5ad97e7aca6e4b8b23138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad97e7aca6e4b8b23230e995bfe5"
    "ad97e7aca6e4b8b23231e995bfe5ad97e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b23233e995bfe5ad97e7aca6e4b8b2"
    "3234e995bfe5ad97e7aca6e4b8b23235e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7aca6e4b8b23237e995bfe5ad97"
    "e7aca6e4b8b23238e995bfe5ad97e7aca6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e995bfe5ad97e7aca6e4b8b23331"
    "e995bfe5ad97e7aca6e4b8b23332e995bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6e4b8b23334e995bfe5ad97e7ac"
    "a6e4b8b23335e995bfe5ad97e7aca6e4b8b23336e995bfe5ad97e7aca6e4b8b23337e995bfe5ad97e7aca6e4b8b23338e995"
    "bfe5ad97e7aca6e4b8b2333902feffffffffffffffff0103000000000000008004013005d007021d066c0701010000000007"
    "173b3b800118010108ac0200070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a"
    "11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dce3eaf1f8ff060d141b222930373e454c535a6168"
    "6f767d848b9299a0a7aeb5bcc3cad1d8dfe6edf4fb020910171e252c333a41484f565d646b727980878e959ca3aab1b8bfc6"
    "cdd4dbe2e9f0f7fe050c131a21282f363d444b525960676e757c838a91989fa6adb4bbc2c9d0d7dee5ecf3fa01080f161d24"
    "2b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b82"
    "8990979ea5acb3bac1c8cfd6dde4ebf2f900070e151c232a31383f464d545b626970777e858c939aa1a8afb6bdc4cbd2d9e0"
    "e7eef5fc030a11181f262d00010500000011cc08e995bfe5ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b231e995bfe5"
    "ad97e7aca6e4b8b232e995bfe5ad97e7aca6e4b8b233e995bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4b8b235e995"
    "bfe5ad97e7aca6e4b8b236e995bfe5ad97e7aca6e4b8b237e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7aca6e4b8b239"
    "e995bfe5ad97e7aca6e4b8b23130e995bfe5ad97e7aca6e4b8b23131e995bfe5ad97e7aca6e4b8b23132e995bfe5ad97e7ac"
    "a6e4b8b23133e995bfe5ad97e7aca6e4b8b23134e995bfe5ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8b23136e995"
    "bfe5ad97e7aca6e4b8b23137e995bfe5ad97e7aca6e4b8b23138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad97e7aca6e4"
    "b8b23230e995bfe5ad97e7aca6e4b8b23231e995bfe5ad97e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b23233e995bfe5"
    "ad97e7aca6e4b8b23234e995bfe5ad97e7aca6e4b8b23235e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7aca6e4b8b2"
    "3237e995bfe5ad97e7aca6e4b8b23238e995bfe5ad97e7aca6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e995bfe5ad97"
    "e7aca6e4b8b23331e995bfe5ad97e7aca6e4b8b23332e995bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6e4b8b23334"
    "e995bfe5ad97e7aca6e4b8b23335e995bfe5ad97e7aca6e4b8b23336e995bfe5ad97e7aca6e4b8b23337e995bfe5ad97e7ac"
    "a6e4b8b23338e995bfe5ad97e7aca6e4b8b23339e995bfe5ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b231e995bfe5"
    "ad97e7aca6e4b8b232e995bfe5ad97e7aca6e4b8b233e995bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4b8b235e995"
    "bfe5ad97e7aca6e4b8b236e995bfe5ad97e7aca6e4b8b237e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7aca6e4b8b239"
    "e995bfe5ad97e7aca6e4b8b23130e995bfe5ad97e7aca6e4b8b23131e995bfe5ad97e7aca6e4b8b23132e995bfe5ad97e7ac"
    "a6e4b8b23133e995bfe5ad97e7aca6e4b8b23134e995bfe5ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8b23136e995"
    "bfe5ad97e7aca6e4b8b23137e995bfe5ad97e7aca6e4b8b23138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad97e7aca6e4"
    "b8b23230e995bfe5ad97e7aca6e4b8b23231e995bfe5ad97e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b23233e995bfe5"
    "ad97e7aca6e4b8b23234e995bfe5ad97e7aca6e4b8b23235e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7aca6e4b8b2"
    "3237e995bfe5ad97e7aca6e4b8b23238e995bfe5ad97e7aca6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e995bfe5ad97"
    "e7aca6e4b8b23331e995bfe5ad97e7aca6e4b8b23332e995bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6e4b8b23334"
    "e995bfe5ad97e7aca6e4b8b23335e995bfe5ad97e7aca6e4b8b23336e995bfe5ad97e7aca6e4b8b23337e995bfe5ad97e7ac"
    "a6e4b8b23338e995bfe5ad97e7aca6e4b8b23339010002ffffffffffffffffff01039c7500883ce4377e0403372e3505e807"
    "0c1f06e80701020304050617010203bf843d000800";
const char* kStateAfterResetUpdate =
    "51445746020000000084036461746177696e646f7728290a7461626c6528636f6c756d6e3d28747970653d63686172283330"
    "3029206e616d653d732064626e616d653d22732220290a20636f6c756d6e3d28747970653d6c6f6e67206e616d653d6c2064"
    "626e616d653d226c2220290a20636f6c756d6e3d28747970653d6e756d626572206e616d653d6e2064626e616d653d226e22"
    "20290a20636f6c756d6e3d28747970653d646563696d616c283329206e616d653d642064626e616d653d22642220290a2063"
    "6f6c756d6e3d28747970653d64617465206e616d653d64612064626e616d653d2264612220290a20636f6c756d6e3d287479"
    "70653d6461746574696d65206e616d653d64742064626e616d653d2264742220290a20636f6c756d6e3d28747970653d7469"
    "6d65206e616d653d742064626e616d653d22742220290a20636f6c756d6e3d28747970653d626c6f62206e616d653d622064"
    "626e616d653d22622220290a2075706461746577686572653d30207570646174656b6579696e706c6163653d6e6f20290a08"
    "000000030000000600000000010c6368616e676564206f6e63650204039a9999999999b93f04082d3132332e343536050100"
    "0101060f270c1f173b3bbf843d0700000105080300ff0a0001076e657720726f7700000403312e3505cf0709090000000000"
    "00030000000000000a40000006e407060708090a0b0000000002feffffffffffffffff0103000000000000008004013005d0"
    "07021d066c0701010000000007173b3b80010801010001cc08e995bfe5ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b2"
    "31e995bfe5ad97e7aca6e4b8b232e995bfe5ad97e7aca6e4b8b233e995bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4"
    "b8b235e995bfe5ad97e7aca6e4b8b236e995bfe5ad97e7aca6e4b8b237e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7ac"
    "a6e4b8b239e995bfe5ad97e7aca6e4b8b23130e995bfe5ad97e7aca6e4b8b23131e995bfe5ad97e7aca6e4b8b23132e995bf"
    "e5ad97e7aca6e4b8b23133e995bfe5ad97e7aca6e4b8b23134e995bfe5ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8"
    "b23136e995bfe5ad97e7aca6e4b8b23137e995bfe5ad97e7aca6e4b8b23138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad"
    "97e7aca6e4b8b23230e995bfe5ad97e7aca6e4b8b23231e995bfe5ad97e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b232"
    "33e995bfe5ad97e7aca6e4b8b23234e995bfe5ad97e7aca6e4b8b23235e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7"
    "aca6e4b8b23237e995bfe5ad97e7aca6e4b8b23238e995bfe5ad97e7aca6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e9"
    "95bfe5ad97e7aca6e4b8b23331e995bfe5ad97e7aca6e4b8b23332e995bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6"
    "e4b8b23334e995bfe5ad97e7aca6e4b8b23335e995bfe5ad97e7aca6e4b8b23336e995bfe5ad97e7aca6e4b8b23337e995bf"
    "e5ad97e7aca6e4b8b23338e995bfe5ad97e7aca6e4b8b23339e995bfe5ad97e7aca6e4b8b230e995bfe5ad97e7aca6e4b8b2"
    "31e995bfe5ad97e7aca6e4b8b232e995bfe5ad97e7aca6e4b8b233e995bfe5ad97e7aca6e4b8b234e995bfe5ad97e7aca6e4"
    "b8b235e995bfe5ad97e7aca6e4b8b236e995bfe5ad97e7aca6e4b8b237e995bfe5ad97e7aca6e4b8b238e995bfe5ad97e7ac"
    "a6e4b8b239e995bfe5ad97e7aca6e4b8b23130e995bfe5ad97e7aca6e4b8b23131e995bfe5ad97e7aca6e4b8b23132e995bf"
    "e5ad97e7aca6e4b8b23133e995bfe5ad97e7aca6e4b8b23134e995bfe5ad97e7aca6e4b8b23135e995bfe5ad97e7aca6e4b8"
    "b23136e995bfe5ad97e7aca6e4b8b23137e995bfe5ad97e7aca6e4b8b23138e995bfe5ad97e7aca6e4b8b23139e995bfe5ad"
    "97e7aca6e4b8b23230e995bfe5ad97e7aca6e4b8b23231e995bfe5ad97e7aca6e4b8b23232e995bfe5ad97e7aca6e4b8b232"
    "33e995bfe5ad97e7aca6e4b8b23234e995bfe5ad97e7aca6e4b8b23235e995bfe5ad97e7aca6e4b8b23236e995bfe5ad97e7"
    "aca6e4b8b23237e995bfe5ad97e7aca6e4b8b23238e995bfe5ad97e7aca6e4b8b23239e995bfe5ad97e7aca6e4b8b23330e9"
    "95bfe5ad97e7aca6e4b8b23331e995bfe5ad97e7aca6e4b8b23332e995bfe5ad97e7aca6e4b8b23333e995bfe5ad97e7aca6"
    "e4b8b23334e995bfe5ad97e7aca6e4b8b23335e995bfe5ad97e7aca6e4b8b23336e995bfe5ad97e7aca6e4b8b23337e995bf"
    "e5ad97e7aca6e4b8b23338e995bfe5ad97e7aca6e4b8b2333902ffffffffffffffffff01039c7500883ce4377e0403372e35"
    "05e8070c1f06e80701020304050607010203bf843d080000000000000000000001000000000114746f207468652066696c74"
    "657220627566666572020e0000000000000000000000000000";

// Takes two digits at a time: "0aff" gives the bytes 10 and 255. Testing both p[0] and p[1] ends
// the loop at the terminating null, and a single digit left at the end is dropped, so the pair is
// not read past the end.
platform::blob from_hex(const char* hex) {
  platform::blob b;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return b;
}

TEST(RowStore, AnswersAreTheBytesWrittenBefore) {
  dw::DataStore d;
  build_scenario(d);
  platform::blob state, changes, reset;
  d.GetFullState(state);
  // The seven changes are the four edited rows and the new row with values in the primary buffer,
  // plus the two deleted rows. The untouched New row and the unmodified row in the filter buffer
  // do not count.
  EXPECT_EQ(d.GetChanges(changes), 7);
  // Whole blobs are compared, which also catches a difference that decoding would hide, such as a
  // length written in more bytes than it needs.
  EXPECT_EQ(state, from_hex(kState));
  EXPECT_EQ(changes, from_hex(kChanges));
  // Has to come after the state and the changes are taken, because it clears the marks and
  // originals that both of them contain.
  d.ResetUpdate();
  d.GetFullState(reset);
  EXPECT_EQ(reset, from_hex(kStateAfterResetUpdate));
}

TEST(RowStore, LoadedStateWritesTheSameBytesAndAnswers) {
  dw::DataStore d;
  build_scenario(d);
  dw::DataStore e;
  // This store sees nothing but the bytes. Its answers are then held against those of d, which
  // went through the edits themselves, so whatever the state failed to carry shows up as a
  // difference.
  ASSERT_EQ(e.SetFullState(from_hex(kState)), 1);
  platform::blob state, changes;
  e.GetFullState(state);
  EXPECT_EQ(state, from_hex(kState));
  e.GetChanges(changes);
  EXPECT_EQ(changes, from_hex(kChanges));
  // Every item, original and status of every buffer, as the built store answers.
  for (Buffer b : {Buffer::Primary, Buffer::Filter, Buffer::Delete}) {
    // An ASSERT, as the loops below run over the row count of d and read the same row numbers from
    // e.
    ASSERT_EQ(e.rows(b).size(), d.rows(b).size()) << to_string(b);
    for (long r = 1; r <= static_cast<long>(d.rows(b).size()); ++r) {
      // Column 0 asks for the status of the row as a whole; the numbers from 1 ask for a single
      // item.
      EXPECT_EQ(e.GetItemStatus(r, 0, b), d.GetItemStatus(r, 0, b));
      for (int c = 1; c <= 8; ++c) {
        EXPECT_EQ(e.GetItem(r, c, b), d.GetItem(r, c, b)) << to_string(b) << " " << r << "," << c;
        // The last argument asks for the original value instead of the current one. For an item
        // that was not modified, both calls give the same answer.
        EXPECT_EQ(e.GetItem(r, c, b, true), d.GetItem(r, c, b, true)) << to_string(b) << " " << r << "," << c;
        EXPECT_EQ(e.GetItemStatus(r, c, b), d.GetItemStatus(r, c, b)) << to_string(b) << " " << r << "," << c;
      }
    }
  }
  // The change blob decodes to the items it was written from.
  dw::ChangeSet cs;
  ASSERT_TRUE(dw::decode_changes(changes, &cs).ok());
  ASSERT_EQ(cs.rows.size(), 7u);
  for (const auto& row : cs.rows) {
    // A change names its buffer and the row's number within that buffer, which is enough to find
    // the row in the store again. The same number can occur once in the primary buffer and once in
    // the delete buffer.
    EXPECT_EQ(e.GetItemStatus(row.row, 0, row.buffer), row.status);
    for (int c = 1; c <= 8; ++c) {
      // Cells are counted from 0 while GetItem counts columns from 1.
      const auto& cell = row.cells[static_cast<std::size_t>(c - 1)];
      EXPECT_EQ(cell.current, e.GetItem(row.row, c, row.buffer));
      EXPECT_EQ(cell.original, e.GetItem(row.row, c, row.buffer, true));
      // The flag in the blob and the status of the item are two views of one fact: the flag is set
      // exactly where the item answers DataModified.
      EXPECT_EQ(cell.modified, e.GetItemStatus(row.row, c, row.buffer) == RowStatus::DataModified);
    }
  }
}

// SetFullState from a blob it may keep loads what the copying one loads,
// whether the rows take the blob's memory (a state that is mostly rows) or
// not, and rows in a kept blob change as any others.
TEST(RowStore, KeptBlobLoadsAsACopy) {
  // Two thousand rows under a short syntax, so that the rows make up nearly the whole state.
  dw::DataStore many;
  ASSERT_EQ(many.Create("table(column=(type=long name=id dbname=\"id\") column=(type=char(40) name=s dbname=\"s\"))"),
            1);
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(many.AppendRetrievedRow({Value(i), Value("row " + std::to_string(i))}).ok());
  // Puts a row into the delete buffer, so that the state has rows in two buffers and the kept blob
  // has to serve both.
  many.DeleteRow(7);
  platform::blob mostly_rows, mostly_syntax;
  many.GetFullState(mostly_rows);
  // A single row under the same syntax: here the definition outweighs the rows.
  dw::DataStore one;
  ASSERT_EQ(one.Create("table(column=(type=long name=id dbname=\"id\") column=(type=char(40) name=s dbname=\"s\"))"),
            1);
  ASSERT_TRUE(one.AppendRetrievedRow({Value(1), Value("one")}).ok());
  one.GetFullState(mostly_syntax);
  struct Case {
    const char* name;
    platform::blob state;
  } cases[] = {{"varied", from_hex(kState)}, {"mostly rows", mostly_rows}, {"mostly syntax", mostly_syntax}};
  for (const auto& c : cases) {
    dw::DataStore copied, kept;
    // The span goes to the overload that copies, the temporary blob below to the one that may keep
    // its argument. The temporary is itself a copy of c.state, which stays whole for the
    // comparisons that follow.
    ASSERT_EQ(copied.SetFullState(platform::byte_span(c.state)), 1) << c.name;
    ASSERT_EQ(kept.SetFullState(platform::blob(c.state)), 1) << c.name;
    platform::blob a, b;
    copied.GetFullState(a);
    kept.GetFullState(b);
    // Writing the state straight back must reproduce the input for both stores, before an edit can
    // hide a difference in loading.
    EXPECT_EQ(a, c.state) << c.name;
    EXPECT_EQ(b, c.state) << c.name;
    // The same edits on both, enough to compact the kept blob's rows.
    for (int round = 0; round < 30; ++round)
      for (long r = 1; r <= kept.RowCount(); r += 3) {
        // The text grows by one character per round, from 1 to 30, so the cells change their
        // length again and again and the space of the old values has to be reclaimed.
        const Value v(std::string(static_cast<std::size_t>(round + 1), 'e'));
        // The return codes must agree but need not be 1. In the "varied" state column 1 is text
        // and column 2 a number, the other way round from the other two states, and both stores
        // have to treat such values alike.
        ASSERT_EQ(copied.SetItem(r, 1, Value(round)), kept.SetItem(r, 1, Value(round))) << c.name;
        ASSERT_EQ(copied.SetItem(r, 2, v), kept.SetItem(r, 2, v)) << c.name;
      }
    // A deleted row takes its bytes to another buffer, which has to work for rows that came from
    // the kept blob as well.
    kept.DeleteRow(1);
    copied.DeleteRow(1);
    copied.GetFullState(a);
    kept.GetFullState(b);
    EXPECT_EQ(a, b) << c.name;
    // The changes carry the originals too, so this comparison shows that the retrieved values
    // survived all the rewriting of their rows.
    copied.GetChanges(a);
    kept.GetChanges(b);
    EXPECT_EQ(a, b) << c.name;
  }
  // A state that does not load leaves the blob and the DataWindow as they were.
  platform::blob cut(mostly_rows.begin(), mostly_rows.end() - 1);
  const platform::blob before = cut;
  dw::DataStore d;
  // Gives d one column and one row, where the state has two columns and 1999 primary rows. A load
  // that was applied in part would show in the counts below.
  d.Create("table(column=(type=long name=a dbname=\"a\"))");
  d.InsertRow(0);
  // std::move is just a cast. The store may take the blob over only once the load has succeeded;
  // taken earlier, cut would no longer equal the copy made before the call.
  EXPECT_EQ(d.SetFullState(std::move(cut)), -1);
  EXPECT_EQ(cut, before);
  EXPECT_EQ(d.RowCount(), 1);
  EXPECT_EQ(d.ColumnCount(), 1u);
}

// A RowBuffer reads back what a vector of Rows, changed the same way, holds.
TEST(RowStore, BufferKeepsWhatRowsKeep) {
  std::string long_text(5000, 'x');
  // Covers the kinds of value, with null, the empty text and short and long ones among them. Their
  // number is also the number of columns, so each row built below holds every sample once.
  const std::vector<Value> samples = {Value(),
                                      Value("short"),
                                      Value(long_text),
                                      Value(""),
                                      Value(-1),
                                      Value(1LL << 40),
                                      Value(1.5),
                                      Value(dw::Decimal{"-0.25"}),
                                      Value(platform::Date{2024, 2, 29}),
                                      Value(platform::DateTime{{1, 1, 1}, {0, 0, 0, 999999}}),
                                      Value(platform::Time{12, 0, 0, 1}),
                                      Value(platform::blob(200, 0xAB))};
  const std::size_t cols = samples.size();
  // The plain reference: separate Row objects that go through the same steps as the buffer. Every
  // step below has to be made on both, or the next check compares different histories.
  std::vector<Row> model;
  RowBuffer store;
  // Compares through both ways of reading: the whole Row that row(i) returns, and the accessors
  // that answer for one cell. A failing ASSERT in here leaves the lambda, not the test.
  auto check = [&](const char* step) {
    ASSERT_EQ(store.size(), model.size()) << step;
    for (std::size_t i = 0; i < model.size(); ++i) {
      const Row got = store.row(i);
      ASSERT_EQ(got.size(), cols) << step;
      ASSERT_EQ(store.columns(i), cols) << step;
      EXPECT_EQ(got.status(), model[i].status()) << step << " row " << i;
      EXPECT_EQ(store.status(i), model[i].status()) << step << " row " << i;
      for (std::size_t c = 0; c < cols; ++c) {
        EXPECT_EQ(store.value(i, c), model[i].value(c)) << step << " row " << i << " col " << c;
        EXPECT_EQ(store.original(i, c), model[i].original(c)) << step << " row " << i << " col " << c;
        EXPECT_EQ(store.modified(i, c), model[i].modified(c)) << step << " row " << i << " col " << c;
        EXPECT_EQ(got.value(c), model[i].value(c));
        EXPECT_EQ(got.original(c), model[i].original(c));
      }
    }
  };
  // Rows of every kind in every column position (kinds are not checked here).
  for (std::size_t k = 0; k < 8; ++k) {
    // Shifts the samples by one from row to row: column c of row k gets sample (c + k) % 12. The
    // null thus stands in column 0 of row 0 and in column 9 of row 3, since 9 + 3 wraps to 0.
    std::vector<Value> v(cols);
    for (std::size_t c = 0; c < cols; ++c) v[c] = samples[(c + k) % cols];
    // Even rows start as retrieved and odd ones as New, since the two follow different paths of
    // status when a cell is set.
    Row r(v, k % 2 ? RowStatus::New : RowStatus::NotModified);
    model.push_back(r);
    store.push_back(r);
  }
  check("pushed");
  struct Set {
    std::size_t row, col, sample;
  } sets[] = {{0, 1, 2}, {0, 1, 0}, {0, 1, 3}, {1, 2, 0}, {1, 11, 1}, {2, 0, 2}, {3, 5, 7}, {4, 4, 4}, {7, 2, 11}};
  // The sets are made in order, and a cell can come up more than once: column 1 of row 0 goes from
  // "short" to 5000 characters, then to null, then to the empty text. Others reach the last column
  // and the last row.
  for (const auto& s : sets) {
    model[s.row].set(s.col, samples[s.sample]);
    store.set(s.row, s.col, samples[s.sample]);
  }
  check("set");
  // Row 1 started as New and had two cells set, so the reset has a status as well as marks and
  // originals to clear. The rows around it must keep theirs.
  model[1].reset_update();
  store.reset_update(1);
  model[4].set_status(RowStatus::DataModified);
  store.set_status(4, RowStatus::DataModified);
  check("reset and status");
  // The inserted row comes from the container it goes into, so it must not be read from its old
  // place after the rows have been shifted. The store's range 6 to 7 is half-open and names one
  // row; eight rows become nine.
  model.insert(model.begin() + 2, model[6]);
  store.insert_rows(2, store, 6, 7);
  // This range is half-open as well: rows 4 and 5 go, which leaves seven. The row of nulls put in
  // front afterwards makes eight again and moves all the others by one.
  model.erase(model.begin() + 4, model.begin() + 6);
  store.erase(4, 6);
  const Row inserted(std::vector<Value>(cols), RowStatus::New);
  model.insert(model.begin(), inserted);
  store.insert(0, inserted);
  check("inserted and erased");
  // Enough long rewrites to make the buffer compact its bytes.
  for (int round = 0; round < 40; ++round)
    for (std::size_t i = 0; i < model.size(); ++i) {
      // One character longer in each round, so the new value does not fit into the bytes of the
      // old one, and the replaced bytes become waste.
      const Value v(long_text + std::string(static_cast<std::size_t>(round), 'y'));  // longer each time
      model[i].set(1, v);
      store.set(i, 1, v);
    }
  check("compacted");
  // 40 rounds wrote some 1.8 MB; without compaction the arena would hold them all.
  EXPECT_LT(store.memory(), 40 * model.size() * long_text.size() / 4) << "garbage is handed back";
  // Erasing all rows must also give up the bytes behind them, and not keep them for later rows.
  store.erase(0, store.size());
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.memory(), 0u);
}

// Storing a saved value leaves a row's bytes as setting the value and then
// resetting the row's update state does, whatever the cell grows or shrinks to.
TEST(RowStore, SavedValueIsTheValueSetThenReset) {
  const std::string long_text(3000, 'z');
  const std::vector<Value> samples = {Value(),
                                      Value(7),
                                      Value(8),
                                      Value("short"),
                                      Value(long_text),
                                      Value(1LL << 40),
                                      Value(2.5),
                                      Value(dw::Decimal{"-1.5"}),
                                      Value(platform::DateTime{{2024, 1, 2}, {3, 4, 5, 6}})};
  const std::size_t cols = 4;
  // The reference takes the long way, set followed by reset_update, and store takes set_saved
  // alone. Both start from the same rows and must hold the same bytes after each case.
  RowBuffer reference, store;
  for (std::size_t k = 0; k < 6; ++k) {
    std::vector<Value> v(cols);
    // Row k starts at sample k and wraps after the ninth: row 5 holds the samples 5 to 8 in its
    // four cells.
    for (std::size_t c = 0; c < cols; ++c) v[c] = samples[(c + k) % samples.size()];
    Row r(v, RowStatus::NotModified);
    // Odd rows get the long text in one cell, marked as a change. In row 5 this is column 6 % 4 =
    // 2, while the case for that row sets column 3, so set_saved has to clear a mark on a cell it
    // was not asked to store.
    if (k % 2) r.set((k + 1) % cols, samples[4]);  // another cell marked, with an original
    reference.push_back(r);
    store.push_back(r);
  }
  struct Case {
    const char* name;
    std::size_t row, col, sample;
  } cases[] = {
      {"same length", 0, 0, 2},
      {"null to a number", 2, 3, 1},
      {"short to long", 1, 2, 4},
      {"long to null", 1, 2, 0},
      {"number to date", 3, 1, 8},
      {"in a row with a mark", 5, 3, 7},
      {"beyond the last cell", 4, cols, 1},
      {"first cell again", 0, 0, 5},
  };
  for (const auto& c : cases) {
    // The cases build on each other, as neither buffer is reset between them: the long text that
    // one case stores in row 1 is what the next one replaces with null.
    reference.set(c.row, c.col, samples[c.sample]);
    reference.reset_update(c.row);
    store.set_saved(c.row, c.col, samples[c.sample]);
    // All rows are compared, not just the one that was changed: a cell that grows or shrinks can
    // move the bytes of the rows stored next to it.
    for (std::size_t i = 0; i < store.size(); ++i) {
      // The spans point at bytes inside the two buffers. They are used up within this pass, before
      // the next change can move those bytes.
      const platform::byte_span want = reference.bytes(i), got = store.bytes(i);
      EXPECT_EQ(platform::blob(got.begin(), got.end()), platform::blob(want.begin(), want.end()))
          << c.name << " row " << i;
    }
    EXPECT_EQ(store.status(c.row), RowStatus::NotModified) << c.name;
    // One case names column 4 in rows of four cells, so there is no cell to read back. The byte
    // comparison above still requires that both ways leave the row alike.
    if (c.col < cols) {
      EXPECT_EQ(store.value(c.row, c.col), samples[c.sample]) << c.name;
    }
  }
  // Growing values many times over: the buffer compacts and keeps every row.
  for (int round = 0; round < 40; ++round)
    for (std::size_t i = 0; i < store.size(); ++i) {
      // The lengths run from 3000 to 3039 characters, so each value is longer than the one it
      // replaces.
      const Value v(long_text + std::string(static_cast<std::size_t>(round), 'y'));
      reference.set(i, 2, v);
      reference.reset_update(i);
      store.set_saved(i, 2, v);
    }
  // Checked once after all the rounds, when the store has had to move rows to reclaim space. A row
  // that was mixed up or cut off on the way would differ here.
  for (std::size_t i = 0; i < store.size(); ++i) {
    const platform::byte_span want = reference.bytes(i), got = store.bytes(i);
    EXPECT_EQ(platform::blob(got.begin(), got.end()), platform::blob(want.begin(), want.end())) << "row " << i;
  }
  // With six rows the limit is 40 * 6 * 3000 / 4 = 180,000 bytes, so a store that kept the
  // replaced values would be far above it.
  EXPECT_LT(store.memory(), 40 * store.size() * long_text.size() / 4) << "garbage is handed back";
}

// The shortest state of one row of one column, and the same row with one of
// its varints written longer than needed.
struct Longer {
  const char* name;
  // Type text that the test pastes into the definition of its single column.
  const char* syntax;
  Value value;
  bool modified;                               // set once, so that the cell carries an original
  std::vector<std::uint8_t> shortest, longer;  // the row's cells as written, and padded
};

TEST(RowStore, LongerVarintsLoadAndWriteBackShortest) {
  // In a varint the low 7 bits of each byte carry data, and the top bit says that another byte
  // follows. 0x0A is 10. 0x8A 0x00 is the same 10 with the top bit set, followed by a group of
  // zeros, so it also reads as 10. A reader has to accept both forms, and a writer should have
  // just one.
  const Longer cases[] = {
      {"long", "long", Value(5), false, {0x02, 0x0A}, {0x02, 0x8A, 0x00}},
      {"long, longest form", "long", Value(5), false, {0x02, 0x0A}, {0x02, 0x8A, 0x80, 0x80, 0x80, 0x00}},
      {"char length", "char(10)", Value("ab"), false, {0x01, 0x02, 'a', 'b'}, {0x01, 0x82, 0x00, 'a', 'b'}},
      {"time microseconds",
       "time",
       Value(platform::Time{1, 2, 3, 4}),
       false,
       {0x07, 1, 2, 3, 4},
       {0x07, 1, 2, 3, 0x84, 0x00}},
      {"original of a modified cell", "long", Value(5), true, {0x12, 0x0E, 0x02, 0x0A}, {0x12, 0x0E, 0x02, 0x8A, 0x00}},
  };
  for (const auto& c : cases) {
    dw::DataStore d;
    ASSERT_EQ(d.Create(std::string("table(column=(type=") + c.syntax + " name=a dbname=\"a\"))"), 1) << c.name;
    ASSERT_TRUE(d.AppendRetrievedRow({c.value}).ok()) << c.name;
    // Makes 7 the current value and keeps 5 as the original, so that the cell is written with
    // both. The padded number in that case is the one of the original.
    if (c.modified) d.SetItem(1, 1, Value(7));
    platform::blob shortest;
    d.GetFullState(shortest);
    // status, cells, then the empty filter and delete buffers and no children
    const std::size_t tail = 12;
    // The cells are found by counting back from the end, which works because they belong to the
    // only row. The check that follows makes sure that exactly the expected bytes lie there before
    // they are replaced.
    const std::size_t at = shortest.size() - tail - c.shortest.size();
    ASSERT_EQ(platform::blob(shortest.begin() + static_cast<std::ptrdiff_t>(at), shortest.end() - tail),
              platform::blob(c.shortest))
        << c.name;
    // Sets the padded cells between the head and the tail, which are both taken over unchanged. No
    // length stored elsewhere is adjusted, and the state must load like this.
    platform::blob padded(shortest.begin(), shortest.begin() + static_cast<std::ptrdiff_t>(at));
    padded.insert(padded.end(), c.longer.begin(), c.longer.end());
    padded.insert(padded.end(), shortest.end() - tail, shortest.end());
    // The two stores take the two ways of loading: e copies from the padded bytes, and kept may
    // hold on to the blob it is given.
    dw::DataStore e, kept;
    ASSERT_EQ(e.SetFullState(padded), 1) << c.name;
    EXPECT_EQ(e.GetItem(1, 1), d.GetItem(1, 1)) << c.name;
    // For a cell that was not modified the original is the value itself, so c.value is right in
    // both kinds of case.
    EXPECT_EQ(e.GetItem(1, 1, Buffer::Primary, true), c.value) << c.name;
    platform::blob back;
    e.GetFullState(back);
    // The padded bytes must not be passed through to the output, or two stores with equal data
    // could write different states.
    EXPECT_EQ(back, shortest) << c.name;
    // This store may keep the blob with the padded cells in it, and still has to write the
    // shortest form.
    ASSERT_EQ(kept.SetFullState(platform::blob(padded)), 1) << c.name;
    kept.GetFullState(back);
    EXPECT_EQ(back, shortest) << c.name;
  }
}

}  // namespace
