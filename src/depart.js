// Page de départ : vérifie que le site répond, puis se remplace par la page
// demandée ; hors connexion, le dit et propose de réessayer. Quand le moteur
// s'est arrêté trop souvent (paramètre « arret »), elle attend l'utilisateur.
"use strict";

(function () {
  // Adresse du site de la version publiée, quand l'application ne donne pas la sienne.
  var SITE_PAR_DEFAUT = "https://taluvex.com";
  var CLE_ACCUEIL_VU = "taluvex-accueil-vu";
  var DELAI_DE_SONDE_MS = 10000;

  var TEXTES = {
    fr: {
      attente: "Ouverture de Taluvex\u2026",
      echec: "Pas de connexion \u00e0 Internet",
      arret: "Taluvex n\u2019a pas pu afficher la page",
      detail: "Taluvex a besoin d\u2019Internet pour afficher le site. V\u00e9rifiez votre connexion, puis r\u00e9essayez.",
      bouton: "R\u00e9essayer"
    },
    en: {
      attente: "Opening Taluvex\u2026",
      echec: "No Internet connection",
      arret: "Taluvex could not show the page",
      detail: "Taluvex needs the Internet to show the site. Check your connection, then try again.",
      bouton: "Try again"
    }
  };

  var pont = window.taluvexMac;
  var site = pont && typeof pont.site === "string" && pont.site !== "" ? pont.site : SITE_PAR_DEFAUT;

  var langue = (navigator.language || "fr").toLowerCase().indexOf("fr") === 0 ? "fr" : "en";
  document.documentElement.lang = langue;
  var textes = TEXTES[langue];

  var parametres = new URLSearchParams(window.location.search);
  var demande = parametres.get("vers");
  // La page demandée a fait tomber le moteur coup sur coup : y retourner seule
  // recommencerait sans fin, seul le bouton y ramène.
  var apres_arrets = parametres.get("arret") === "1";

  // Un stockage illisible ne doit pas enfermer l'utilisateur dans l'accueil.
  var accueil_vu;
  try {
    accueil_vu = window.localStorage.getItem(CLE_ACCUEIL_VU) === "1";
  } catch (erreur) {
    accueil_vu = true;
  }

  // Une page demandée passe avant l'accueil : on revient peut-être d'une connexion.
  // Un arrêt du moteur n'arrive jamais au premier lancement.
  if (!demande && !accueil_vu && !apres_arrets) {
    window.location.replace("accueil.html");
    return;
  }

  var destination = site + "/";
  if (demande) {
    var adresse = null;
    try {
      adresse = new URL(demande);
    } catch (erreur) {
      adresse = null;
    }
    if (adresse && (adresse.origin === site || adresse.origin === site.replace("://", "://www."))) {
      destination = adresse.href;
    }
  }

  var etat = document.getElementById("etat");
  var detail = document.getElementById("detail");
  var bouton = document.getElementById("reessayer");

  bouton.textContent = textes.bouton;
  detail.textContent = textes.detail;

  function echouer(texte, avec_detail) {
    document.body.className = "";
    etat.textContent = texte;
    detail.hidden = !avec_detail;
    bouton.hidden = false;
    bouton.focus();
  }

  function essayer() {
    apres_arrets = false;
    document.body.className = "attente";
    etat.textContent = textes.attente;
    detail.hidden = true;
    bouton.hidden = true;

    var controleur = new AbortController();
    var minuterie = window.setTimeout(function () {
      controleur.abort();
    }, DELAI_DE_SONDE_MS);

    // Une réponse opaque suffit : quel que soit son statut, le site a répondu.
    // Sans cache, pour qu'une copie d'un lancement précédent ne passe pas pour une connexion.
    var sonde;
    try {
      sonde = window.fetch(site + "/icon.svg", { mode: "no-cors", cache: "no-store", signal: controleur.signal });
    } catch (erreur) {
      sonde = Promise.reject(erreur);
    }
    sonde.then(function () {
      window.clearTimeout(minuterie);
      // Remplacer l'entrée d'historique : « Précédent » ne revient jamais ici.
      window.location.replace(destination);
    }, function () {
      window.clearTimeout(minuterie);
      echouer(textes.echec, true);
    });
  }

  bouton.addEventListener("click", function () {
    essayer();
  });

  // Le bouton n'est visible qu'après un échec : une seule tentative à la fois.
  // Après les arrêts du moteur, le réseau n'y était pour rien : seul l'utilisateur relance.
  window.addEventListener("online", function () {
    if (!bouton.hidden && !apres_arrets) {
      essayer();
    }
  });

  if (apres_arrets) {
    echouer(textes.arret, false);
  } else {
    essayer();
  }
})();
