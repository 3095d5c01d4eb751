// The minisign format against real keys and signatures made by the minisign tool.
#include "minisign/minisign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>

#include "outils.hpp"

namespace taluvex::minisign {
namespace {

using essais::base64;
using essais::CleMinisign;
using essais::DossierTemporaire;

// Returns a view, not a copy: the string passed in must outlive every use of the span.
std::span<const std::uint8_t> octets(const std::string& texte) {
  return {reinterpret_cast<const std::uint8_t*>(texte.data()), texte.size()};
}

template <typename T>
bool refuse(const Result<T>& result) {
  return !result.has_value();
}

// "accepted", or why the check failed.
std::string issue(const Result<void>& result) {
  return result ? "accepted" : result.error().reason;
}

// Each test gets a fresh folder, key pair and package file, so damage done in one test cannot
// reach another.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The explicit length 18 keeps the zero byte and what follows it; a plain C string would stop
    // after the 9 characters of "un paquet". The package is 18 + 5000 = 5018 bytes.
    paquet = std::string("un paquet\0binaire\n", 18) + std::string(5000, 'x');
    essais::ecrire_fichier(dossier / "paquet", paquet);
  }

  // Parses both files, then judges the data twice, whole and in pieces, and returns the verdict on
  // the whole. A parse error returns early with its own reason, so callers compare one text
  // whichever step refused.
  Result<void> verifier(const std::string& fichier_public, const std::string& fichier_signature,
                        const std::string& donnees) {
    const auto key = parse_public_key_file(fichier_public);
    if (!key) return key.error();
    const auto signature = parse_signature_file(fichier_signature);
    if (!signature) return signature.error();
    auto entier = verify(*key, *signature, octets(donnees));
    // The same data in uneven pieces, as a file is read, must be judged the same.
    StreamVerifier par_morceaux(*key, *signature);
    std::size_t position = 0;
    // The sizes run 1, 4, 13, 40, 121, 364, 1093, 3280; for the 5018-byte package that makes 4916
    // bytes, and std::min cuts the ninth piece to the remaining 102. Empty data gives no update at
    // all, only finish().
    for (std::size_t taille = 1; position < donnees.size(); taille = taille * 3 + 1) {
      const std::size_t n = std::min(taille, donnees.size() - position);
      par_morceaux.update(octets(donnees).subspan(position, n));
      position += n;
    }
    // Comparing the reasons, not just success, also catches the two forms failing for different
    // causes.
    EXPECT_EQ(issue(par_morceaux.finish()), issue(entier));
    return entier;
  }

  DossierTemporaire dossier;
  // Must stay declared after dossier: members are initialised in declaration order, and the key is
  // made inside that folder.
  CleMinisign cle{dossier.chemin()};
  std::string paquet;
};

TEST_F(Minisign, VerifiesPrehashedAndLegacySignatures) {
  for (const bool ancienne : {false, true}) {
    const std::string signature = cle.signer(dossier / "paquet", "version:0.4.0\tfile:paquet", ancienne);
    const auto lue = parse_signature_file(signature);
    ASSERT_FALSE(refuse(lue));
    EXPECT_EQ(lue->prehashed, !ancienne);
    EXPECT_EQ(lue->trusted_comment, "version:0.4.0\tfile:paquet");
    EXPECT_EQ(issue(verifier(cle.fichier_public(), signature, paquet)), "accepted")
        << (ancienne ? "legacy" : "prehashed");
    // The same files given as Base64, as the configuration and the feed hold them.
    const auto key = parse_public_key_base64(cle.cle_publique());
    // The whole signature file is encoded here, so its own Base64 lines end up encoded twice.
    const auto from_base64 = parse_signature_base64(base64(signature));
    ASSERT_FALSE(refuse(key));
    ASSERT_FALSE(refuse(from_base64));
    EXPECT_EQ(issue(verify(*key, *from_base64, octets(paquet))), "accepted");
  }
}

TEST_F(Minisign, CarriageReturnLineEndsReadLikeLineFeeds) {
  const std::string signature = cle.signer(dossier / "paquet", "version:0.4.0");
  const auto crlf = [](const std::string& texte) {
    return std::regex_replace(texte, std::regex("\n"), "\r\n");
  };
  EXPECT_EQ(issue(verifier(crlf(cle.fichier_public()), crlf(signature), paquet)), "accepted");
  // The trusted comment must not keep the carriage return, or the global signature fails.
  EXPECT_EQ(parse_signature_file(crlf(signature))->trusted_comment, "version:0.4.0");
}

TEST_F(Minisign, DamagedPackageCommentOrKeyFails) {
  for (const bool ancienne : {false, true}) {
    const std::string signature = cle.signer(dossier / "paquet", "version:0.4.0", ancienne);

    std::string change = paquet;
    // Byte 100 lies in the run of 'x', so flipping its lowest bit gives 'y': the length stays the
    // same and one bit differs.
    change[100] = static_cast<char>(change[100] ^ 1);
    EXPECT_EQ(issue(verifier(cle.fichier_public(), signature, change)),
              "the signature does not match the package");
    EXPECT_EQ(issue(verifier(cle.fichier_public(), signature, paquet + "y")),
              "the signature does not match the package");

    const std::string autre_commentaire = std::regex_replace(
        signature, std::regex("trusted comment: version:0.4.0"), "trusted comment: version:0.4.1");
    // If the pattern matched nothing, the next check would run on an untouched signature, so the
    // test stops here.
    ASSERT_NE(autre_commentaire, signature);
    EXPECT_EQ(issue(verifier(cle.fichier_public(), autre_commentaire, paquet)),
              "the trusted comment does not match its signature");

    // A second key pair has its own key number, and that mismatch is reported before any signature
    // is computed against the package.
    DossierTemporaire autre_dossier;
    const CleMinisign autre(autre_dossier.chemin());
    EXPECT_EQ(issue(verifier(autre.fichier_public(), signature, paquet)),
              "the package was signed with another key");
  }
}

TEST_F(Minisign, SameKeyNumberWithAnotherKeyFails) {
  const std::string signature = cle.signer(dossier / "paquet", "version:0.4.0");
  DossierTemporaire autre_dossier;
  const CleMinisign autre(autre_dossier.chemin());
  // The other key's bytes under this key's number: the numbers match, the signature does not.
  auto ligne = [](const std::string& fichier) { return lines(fichier).at(1); };
  auto mienne = *decode_base64(ligne(cle.fichier_public()));
  const auto sienne = *decode_base64(ligne(autre.fichier_public()));
  // The decoded key line is 2 bytes of algorithm, 8 of key number, then 32 of key. Copying from
  // offset 10 replaces the key alone, so the number check passes and the signature itself has to
  // fail.
  std::copy(sienne.begin() + 10, sienne.end(), mienne.begin() + 10);
  const std::string falsifiee =
      "untrusted comment: x\n" + base64(std::string(mienne.begin(), mienne.end())) + "\n";
  EXPECT_EQ(issue(verifier(falsifiee, signature, paquet)), "the signature does not match the package");
}

TEST_F(Minisign, NonCanonicalSignatureScalarFails) {
  // S + L verifies the same equation; both forms must refuse the second encoding.
  const std::string signature = cle.signer(dossier / "paquet", "version:0.4.0", true);
  const auto l = lines(signature);
  auto octets_de_signature = *decode_base64(l.at(1));
  // The order L of the Ed25519 group, least significant byte first, as the scalar S is stored.
  static constexpr std::array<std::uint8_t, 32> ordre = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned retenue = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // S is the second half of the 64-byte signature, which starts at offset 10, hence 10 + 32. The
    // addition carries byte by byte: 0xed + 0x20 = 0x10d stores 0x0d and carries 1.
    const unsigned somme = octets_de_signature[10 + 32 + i] + ordre[i] + retenue;
    octets_de_signature[10 + 32 + i] = static_cast<std::uint8_t>(somme);
    retenue = somme >> 8;
  }
  // A valid S is below L, whose top byte is 0x10, so the sum's top byte is at most 0x21 and
  // nothing is carried out of the 32 bytes.
  ASSERT_EQ(retenue, 0u);
  const std::string changee = std::string(l[0]) + "\n" +
                              base64(std::string(octets_de_signature.begin(), octets_de_signature.end())) +
                              "\n" + std::string(l[2]) + "\n" + std::string(l[3]) + "\n";
  EXPECT_EQ(issue(verifier(cle.fichier_public(), changee, paquet)),
            "the signature does not match the package");
}

TEST_F(Minisign, MalformedFilesAreRefused) {
  const std::string signature = cle.signer(dossier / "paquet", "version:0.4.0");
  const auto l = lines(signature);
  const std::string un = std::string(l[0]), deux = std::string(l[1]), trois = std::string(l[2]),
                    quatre = std::string(l[3]);
  const auto signature_de = [](std::initializer_list<std::string> parties) {
    std::string texte;
    for (const auto& partie : parties) texte += partie + "\n";
    return texte;
  };
  const Bytes deux_decodee = *decode_base64(deux);
  const std::string deux_octets(deux_decodee.begin(), deux_decodee.end());
  // Each case spoils one thing and keeps the other lines valid, so no other defect can explain the
  // refusal. The decoded signature line is 74 bytes, so 73 and 75 probe both sides. The 40
  // characters kept of the global signature are still valid Base64, but decode to only 30 bytes
  // instead of 64.
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"three lines only", signature_de({un, deux, trois})},
      {"signature line one byte short", signature_de({un, base64(deux_octets.substr(0, 73)), trois, quatre})},
      {"signature line one byte long", signature_de({un, base64(deux_octets + "x"), trois, quatre})},
      {"unknown algorithm", signature_de({un, base64("Eb" + deux_octets.substr(2)), trois, quatre})},
      {"signature line not Base64", signature_de({un, deux.substr(0, deux.size() - 1) + "!", trois, quatre})},
      {"signature line unpadded", signature_de({un, deux.substr(0, deux.find('=')), trois, quatre})},
      {"no trusted comment prefix", signature_de({un, deux, "trusted comment:version:0.4.0", quatre})},
      {"short trusted comment line", signature_de({un, deux, "trusted", quatre})},
      {"global signature short", signature_de({un, deux, trois, quatre.substr(0, 40)})},
      {"global signature not Base64", signature_de({un, deux, trois, "*" + quatre.substr(1)})},
  };
  for (const auto& [nom, texte] : cas) {
    EXPECT_TRUE(refuse(parse_signature_file(texte))) << nom;
    // The outer Base64 is well formed here, so the refusal has to come from the file inside it.
    EXPECT_TRUE(refuse(parse_signature_base64(base64(texte)))) << nom;
  }
  EXPECT_TRUE(refuse(parse_signature_base64("not base64!")));

  const std::string fichier_public = cle.fichier_public();  // the lines point into it
  const auto cle_lignes = lines(fichier_public);
  const std::string cle_octets = [&] {
    const auto d = *decode_base64(cle_lignes[1]);
    return std::string(d.begin(), d.end());
  }();
  // In turn: no key line, 41 bytes instead of 42, an unknown algorithm, and a stray character
  // after the Base64.
  for (const std::string& texte :
       {std::string(cle_lignes[0]) + "\n", "untrusted comment: x\n" + base64(cle_octets.substr(0, 41)) + "\n",
        "untrusted comment: x\n" + base64("Xd" + cle_octets.substr(2)) + "\n",
        "untrusted comment: x\n" + std::string(cle_lignes[1]) + "#\n"}) {
    EXPECT_TRUE(refuse(parse_public_key_file(texte))) << texte;
  }
  // One more character leaves a length that is not a multiple of four, which padded Base64 cannot
  // have.
  EXPECT_TRUE(refuse(parse_public_key_base64(cle.cle_publique() + "A")));
}

TEST(DecodeBase64, AcceptsOnlyTheStandardAlphabetWithPadding) {
  EXPECT_EQ(decode_base64("aGk="), (Bytes{'h', 'i'}));
  // Empty text is a valid encoding of no bytes, not an error.
  EXPECT_EQ(decode_base64(""), Bytes{});
  // "aGl=" differs from "aGk=" only in the two bits that padding discards: 'k' is 36, ending in
  // 00, and 'l' is 37, ending in 01. Accepting it would give "hi" two encodings. The others lack
  // padding, continue after it, use the URL alphabet, end in a space or hold a lone character.
  for (const char* bad : {"aGk", "aGk=x", "aG-=", "aG_=", "aGk= ", "a", "aGl="})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace taluvex::minisign
