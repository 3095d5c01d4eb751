// Accueil du premier lancement : textes dans la langue de l'utilisateur,
// raccourcis de la plateforme, puis « Continuer » vers la connexion au site.
"use strict";

(function () {
  // Adresse du site de la version publiée, quand l'application ne donne pas la sienne.
  var SITE_PAR_DEFAUT = "https://taluvex.com";
  var CLE_ACCUEIL_VU = "taluvex-accueil-vu";

  var pont = window.taluvexMac;
  var site = pont && typeof pont.site === "string" && pont.site !== "" ? pont.site : SITE_PAR_DEFAUT;
  var version = pont && typeof pont.version === "string" ? pont.version : "";

  var langue = (navigator.language || "fr").toLowerCase().indexOf("fr") === 0 ? "fr" : "en";
  document.documentElement.lang = langue;
  var francais = langue === "fr";

  var plateforme = navigator.platform || navigator.userAgent || "";
  var mac = plateforme.toLowerCase().indexOf("mac") !== -1;

  // Le français est écrit dans la page ; l'anglais attend dans les attributs.
  if (!francais) {
    var traduits = document.querySelectorAll("[data-en]");
    for (var i = 0; i < traduits.length; i++) {
      traduits[i].textContent = traduits[i].getAttribute("data-en");
    }
    var en_lignes = document.querySelectorAll("[data-en-lignes]");
    for (var j = 0; j < en_lignes.length; j++) {
      var element = en_lignes[j];
      var lignes = element.getAttribute("data-en-lignes").split("|");
      element.textContent = "";
      for (var k = 0; k < lignes.length; k++) {
        if (k > 0) {
          element.appendChild(document.createElement("br"));
        }
        element.appendChild(document.createTextNode(lignes[k]));
      }
    }
  }

  var touche = mac ? "\u2318" : "Ctrl";

  function etiquette(cle) {
    var kbd = document.createElement("kbd");
    kbd.textContent = touche + " " + cle;
    return kbd;
  }

  var raccourcis = document.getElementById("raccourcis");
  raccourcis.textContent = "";
  raccourcis.appendChild(etiquette("R"));
  raccourcis.appendChild(document.createTextNode(francais ? " recharge la page \u00b7 " : " reloads the page \u00b7 "));
  raccourcis.appendChild(etiquette("+"));
  raccourcis.appendChild(document.createTextNode(francais ? " et " : " and "));
  // Le signe moins U+2212, pas le trait d'union.
  raccourcis.appendChild(etiquette("\u2212"));
  raccourcis.appendChild(document.createTextNode(francais ? " changent la taille du texte." : " change the text size."));

  document.getElementById("version").textContent =
    (version ? "Version " + version + " \u00b7 " : "") + (francais ? "Internet n\u00e9cessaire" : "Internet required");

  function continuer() {
    try {
      window.localStorage.setItem(CLE_ACCUEIL_VU, "1");
    } catch (erreur) {
      // Un stockage qui refuse l'écriture ne bloque pas : l'accueil reviendra simplement.
    }
    var connexion = site + "/" + langue + "/connexion";
    // Par la page de départ, qui teste la connexion ; sans entrée d'historique.
    window.location.replace("index.html?vers=" + encodeURIComponent(connexion));
  }

  var bouton = document.getElementById("continuer");
  bouton.addEventListener("click", continuer);
  // Sans défiler : dans une fenêtre basse, la lecture commence en haut de la page.
  bouton.focus({ preventScroll: true });
})();
